/*
 * Converts between calendar parts and ticks, leaving the calendar rules to std::chrono. The
 * constructors refuse anything outside years 1 to 9999, and the getters rely on that: they use
 * plain division and remainder, which suit only ticks that are not negative. The date getters go
 * through DateOfTicks, while the time getters work on the ticks directly.
 */
#include "services/date_time.h"

#include <chrono>
#include <stdexcept>
#include <string>

namespace {

constexpr std::int64_t kTicksPerDay = 864'000'000'000;
// Days between 0001-01-01 and 1970-01-01, where std::chrono counts from.
constexpr std::int64_t kDaysBeforeUnixEpoch = 719162;

// The division drops the time of day, and the subtraction moves the day count to the Unix epoch.
// UnixEpochTicks gives day 719162, hence day 0, 1970-01-01.
std::chrono::year_month_day DateOfTicks(std::int64_t ticks) {
  return std::chrono::year_month_day{
      std::chrono::sys_days{std::chrono::days{ticks / kTicksPerDay - kDaysBeforeUnixEpoch}}};
}

}  // namespace

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second,
                   DateTimeKind kind)
    : Kind(kind) {
  // Building the date does not validate it; ok() below catches days that the month lacks, such as
  // 30 February.
  std::chrono::year_month_day date{std::chrono::year{year},
                                   std::chrono::month{static_cast<unsigned>(month)},
                                   std::chrono::day{static_cast<unsigned>(day)}};
  // The month and day are checked before ok(), as std::chrono keeps only their low byte.
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > 31 || !date.ok() ||
      hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    throw std::out_of_range("not a date-time of years 1 to 9999: " + std::to_string(year) + "-" +
                            std::to_string(month) + "-" + std::to_string(day) + " " +
                            std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                            std::to_string(second));
  }
  // Dates before 1970 count negative days here, and the shift brings 0001-01-01 to day 0.
  std::int64_t days = std::chrono::sys_days{date}.time_since_epoch().count() + kDaysBeforeUnixEpoch;
  Ticks = days * kTicksPerDay + ((hour * 60 + minute) * 60 + second) * TicksPerSecond;
}

DateTime::DateTime(std::int64_t ticks, DateTimeKind kind) : Ticks(ticks), Kind(kind) {
  if (ticks < 0 || ticks > MaxTicks) {
    throw std::out_of_range("date-time ticks " + std::to_string(ticks) +
                            " lie outside years 1 to 9999");
  }
}

int DateTime::Year() const {
  return static_cast<int>(DateOfTicks(Ticks).year());
}
int DateTime::Month() const {
  return static_cast<int>(static_cast<unsigned>(DateOfTicks(Ticks).month()));
}
int DateTime::Day() const {
  return static_cast<int>(static_cast<unsigned>(DateOfTicks(Ticks).day()));
}
int DateTime::Hour() const {
  return static_cast<int>(Ticks % kTicksPerDay / (3600 * TicksPerSecond));
}
int DateTime::Minute() const {
  // Days and hours are whole multiples of 60 minutes, so the remainder drops them without first
  // taking off the date.
  return static_cast<int>(Ticks / (60 * TicksPerSecond) % 60);
}
int DateTime::Second() const {
  return static_cast<int>(Ticks / TicksPerSecond % 60);
}
