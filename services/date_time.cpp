#include "services/date_time.h"

#include <stdexcept>
#include <string>

namespace {

constexpr std::int64_t kTicksPerDay = 864'000'000'000;

// Days from 0001-01-01 for a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  // 719468 days lie between 0000-03-01 and 1970-01-01; 719162 between 0001-01-01 and 1970-01-01.
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468 + 719162;
}

struct Civil {
  int year;
  int month;
  int day;
};

Civil CivilFromDays(std::int64_t days) {
  days += 719468 - 719162;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace

DateTime::DateTime(int year, int month, int day, int hour, int minute, int second,
                   DateTimeKind kind)
    : Kind(kind) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
      second < 0 || second > 59) {
    throw std::out_of_range("not a date-time of years 1 to 9999: " + std::to_string(year) + "-" +
                            std::to_string(month) + "-" + std::to_string(day) + " " +
                            std::to_string(hour) + ":" + std::to_string(minute) + ":" +
                            std::to_string(second));
  }
  Ticks =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * kTicksPerDay +
      ((hour * 60 + minute) * 60 + second) * TicksPerSecond;
}

DateTime::DateTime(std::int64_t ticks, DateTimeKind kind) : Ticks(ticks), Kind(kind) {
  if (ticks < 0 || ticks > MaxTicks) {
    throw std::out_of_range("date-time ticks " + std::to_string(ticks) +
                            " lie outside years 1 to 9999");
  }
}

int DateTime::Year() const {
  return CivilFromDays(Ticks / kTicksPerDay).year;
}
int DateTime::Month() const {
  return CivilFromDays(Ticks / kTicksPerDay).month;
}
int DateTime::Day() const {
  return CivilFromDays(Ticks / kTicksPerDay).day;
}
int DateTime::Hour() const {
  return static_cast<int>(Ticks % kTicksPerDay / (3600 * TicksPerSecond));
}
int DateTime::Minute() const {
  return static_cast<int>(Ticks / (60 * TicksPerSecond) % 60);
}
int DateTime::Second() const {
  return static_cast<int>(Ticks / TicksPerSecond % 60);
}
