// DateTime: a point in time as 100-nanosecond ticks since 0001-01-01 00:00:00 with a kind (UTC,
// local or unspecified), in the proleptic Gregorian calendar, years 1 to 9999. This is the
// date-time value that TUtil takes and returns.
#pragma once

#include <cstdint>

enum class DateTimeKind { Unspecified, Utc, Local };

struct DateTime {
  static constexpr std::int64_t TicksPerSecond = 10'000'000;
  static constexpr std::int64_t TicksPerMillisecond = 10'000;
  static constexpr std::int64_t UnixEpochTicks = 621355968000000000;
  static constexpr std::int64_t MaxTicks = 3155378975999999999;  // 9999-12-31 23:59:59.9999999

  std::int64_t Ticks = 0;
  DateTimeKind Kind = DateTimeKind::Unspecified;

  // Throws std::out_of_range for a date outside years 1 to 9999 or a part out of its range.
  DateTime(int year, int month, int day, int hour, int minute, int second,
           DateTimeKind kind = DateTimeKind::Unspecified);
  // Throws std::out_of_range for ticks outside 0 to MaxTicks.
  DateTime(std::int64_t ticks, DateTimeKind kind);

  int Year() const;
  int Month() const;
  int Day() const;
  int Hour() const;
  int Minute() const;
  int Second() const;

  friend bool operator==(const DateTime&, const DateTime&) = default;
};
