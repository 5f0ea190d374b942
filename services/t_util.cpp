#include "services/t_util.h"

#include <unicode/timezone.h>

#include <cstdio>
#include <memory>
#include <stdexcept>

#include "engine/process_state.h"

bool TUtil::s_isInit1970 = false;
// A test binary runs many starts in one process; each begins with the class's state as loaded.
std::optional<DateTime> TUtil::s_dateTime1970 =
    engine::ResetWithTheProcess(std::optional<DateTime>(), [] {
      s_isInit1970 = false;
      s_dateTime1970.reset();
    });

namespace {

// The device zone as last read; filled at the first use.
std::unique_ptr<icu::TimeZone>& CachedZone() {
  static std::unique_ptr<icu::TimeZone> zone;
  return zone;
}

// A test binary runs many starts in one process; each reads the device zone afresh.
[[maybe_unused]] const bool kResetWithTheProcess =
    engine::OnProcessReset([] { CachedZone().reset(); });

// The first read asks the host, as ICU's own first default does, so that it sees the zone the
// device has now even where an earlier reader left ICU's default behind.
const icu::TimeZone& LocalZone() {
  auto& zone = CachedZone();
  if (!zone) zone.reset(icu::TimeZone::detectHostTimeZone());
  return *zone;
}

// Reads the device's zone again (the TZ setting or the system's zone file).
void RefreshLocalZone() {
  icu::TimeZone::adoptDefault(icu::TimeZone::detectHostTimeZone());
  CachedZone().reset(icu::TimeZone::createDefault());
}

// Rounds down where C++ division truncates toward zero: for -5 and 10, q is 0 and the result is
// -1. Without this, moments before 1970 would land on a later millisecond.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The zone's offset in ticks at a moment given in ticks, as UTC or as local wall-clock time.
std::int64_t OffsetTicks(std::int64_t ticks, bool local) {
  const double millis = static_cast<double>(
      FloorDiv(ticks - DateTime::UnixEpochTicks, DateTime::TicksPerMillisecond));
  std::int32_t raw = 0;
  std::int32_t dst = 0;
  UErrorCode status = U_ZERO_ERROR;
  LocalZone().getOffset(millis, local ? 1 : 0, raw, dst, status);
  if (U_FAILURE(status)) throw TimeZoneError("cannot read the device's time zone offset");
  return static_cast<std::int64_t>(raw + dst) * DateTime::TicksPerMillisecond;
}

// An unspecified kind counts as local time. In a zone eight hours ahead of UTC, 08:00 becomes
// 00:00.
std::int64_t UtcTicks(const DateTime& date) {
  if (date.Kind == DateTimeKind::Utc) return date.Ticks;
  return date.Ticks - OffsetTicks(date.Ticks, true);
}

}  // namespace

DateTime TUtil::TimeStampToDate(std::int64_t secondTick) {
  if (!s_isInit1970) {
    s_isInit1970 = true;
    RefreshLocalZone();
    s_dateTime1970 = DateTime(1970, 1, 1, 0, 0, 0, DateTimeKind::Utc);
  }
  constexpr std::int64_t kMinSeconds = -DateTime::UnixEpochTicks / DateTime::TicksPerSecond;
  constexpr std::int64_t kMaxSeconds =
      (DateTime::MaxTicks - DateTime::UnixEpochTicks) / DateTime::TicksPerSecond;
  // Checked in whole seconds first, so the multiplication below cannot overflow.
  if (secondTick < kMinSeconds || secondTick > kMaxSeconds) {
    throw std::out_of_range("time stamp " + std::to_string(secondTick) +
                            " lies outside years 1 to 9999");
  }
  std::int64_t utc = s_dateTime1970->Ticks + secondTick * DateTime::TicksPerSecond;
  // The offset is the one in force at that UTC moment. Adding it can still push a date near the
  // limits out of range, and the DateTime constructor then throws.
  return DateTime(utc + OffsetTicks(utc, false), DateTimeKind::Local);
}

std::int64_t TUtil::DateToTimeStamp(const DateTime& date) {
  return (UtcTicks(date) - DateTime::UnixEpochTicks) / DateTime::TicksPerSecond;
}

std::int64_t TUtil::DateToTimeStampMill(const DateTime& date) {
  return (UtcTicks(date) - DateTime::UnixEpochTicks) / DateTime::TicksPerMillisecond;
}

std::string TUtil::TimeStampFormat(std::int64_t timeStamp) {
  DateTime date = TimeStampToDate(timeStamp);
  // Years 1 to 9999 give 19 characters, which fit with the terminator.
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", date.Year(), date.Month(),
                date.Day(), date.Hour(), date.Minute(), date.Second());
  return text;
}

std::string TUtil::TimeStampFormatDate(std::int64_t timeStamp) {
  DateTime date = TimeStampToDate(timeStamp);
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", date.Year(), date.Month(), date.Day());
  return text;
}
