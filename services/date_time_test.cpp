/*
 * Checks DateTime against separate calendar arithmetic that does not use std::chrono. One sweep
 * takes every day of the supported range from ticks to parts and back, another tries the days
 * around each month's end, and the last test covers refused parts and the fixed points of the tick
 * scale.
 */
#include "services/date_time.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

constexpr std::int64_t kTicksPerDay = 864'000'000'000;

// The hand-written proleptic Gregorian arithmetic the dates used before std::chrono, kept as the
// reference the sweep compares against.
namespace before {

// Counts days from 0001-01-01, using years that begin in March so that the leap day comes last.
// For 0001-01-01 the year becomes 0 and the day of the year 306, and 306 - 719468 + 719162 gives
// 0.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto year_of_era = static_cast<unsigned>(year - era * 400);
  // Adding -3 to an unsigned month wraps around to month - 3, so March is 0 and February 11. The
  // term (153 * m + 2) / 5 is the number of days before month m: for April, m = 1, it is 155 / 5 =
  // 31.
  const unsigned day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + static_cast<std::int64_t>(day_of_era) - 719468 + 719162;
}

struct Civil {
  int year;
  int month;
  int day;
};

// The inverse of DaysFromCivil: it finds the 400-year era of 146097 days, then the year in it,
// then the month counted from March.
Civil CivilFromDays(std::int64_t days) {
  days += 719468 - 719162;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto day_of_era = static_cast<unsigned>(days - era * 146097);
  // The corrections take out the leap days so that dividing by 365 gives the right year. For the
  // era's last day, 146096 - 100 + 4 - 1 = 145999, and that divided by 365 is 399.
  const unsigned year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const unsigned day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const unsigned mp = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the March-based year that began before them, so the civil year
  // is one higher.
  const std::int64_t year =
      static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  return {static_cast<int>(year), static_cast<int>(month), static_cast<int>(day)};
}

// `month` must be 1 to 12, as it indexes the table directly.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace before

// Every day of years 1 to 9999, both ways, at a time of day that exercises the tick arithmetic.
TEST(DateTimeSweep, EveryDayMatchesTheHandWrittenCalendar) {
  // MaxTicks lies in the last tick of 9999-12-31, so the division gives that day's index, 3652058,
  // and the loop includes it.
  const std::int64_t lastDay = DateTime::MaxTicks / kTicksPerDay;
  // 23:59:58 lies so late in the day that rounding to the nearest day instead of cutting off would
  // show the next date.
  const std::int64_t timeOfDay = (23 * 3600 + 59 * 60 + 58) * DateTime::TicksPerSecond;
  for (std::int64_t day = 0; day <= lastDay; ++day) {
    auto expected = before::CivilFromDays(day);
    DateTime fromTicks(day * kTicksPerDay + timeOfDay, DateTimeKind::Utc);
    // The assertions stop at the first wrong day, as one mistake could otherwise report millions
    // of them.
    ASSERT_EQ(fromTicks.Year(), expected.year) << day;
    ASSERT_EQ(fromTicks.Month(), expected.month) << day;
    ASSERT_EQ(fromTicks.Day(), expected.day) << day;
    ASSERT_EQ(fromTicks.Hour(), 23);
    DateTime fromParts(expected.year, expected.month, expected.day, 23, 59, 58);
    ASSERT_EQ(fromParts.Ticks,
              before::DaysFromCivil(expected.year, static_cast<unsigned>(expected.month),
                                    static_cast<unsigned>(expected.day)) *
                      kTicksPerDay +
                  timeOfDay)
        << day;
  }
}

TEST(DateTimeSweep, MonthEndsAreValidExactlyWhereTheHandWrittenCalendarSaysSo) {
  for (int year = 1; year <= 9999; ++year) {
    for (int month = 1; month <= 12; ++month) {
      // The range 28 to 32 spans the end of every month: 28 is valid in each, 32 in none.
      for (int day = 28; day <= 32; ++day) {
        bool valid = day <= before::DaysInMonth(year, month);
        if (valid) {
          EXPECT_NO_THROW(DateTime(year, month, day, 0, 0, 0))
              << year << "-" << month << "-" << day;
        } else {
          EXPECT_THROW(DateTime(year, month, day, 0, 0, 0), std::out_of_range)
              << year << "-" << month << "-" << day;
        }
      }
    }
  }
}

TEST(DateTimeParts, OutOfRangePartsAreRefused) {
  struct Case {
    int year, month, day, hour, minute, second;
  };
  // 257 has the low byte of 1, which is all std::chrono keeps of a month or day.
  for (const Case& c :
       {Case{0, 1, 1, 0, 0, 0}, Case{10000, 1, 1, 0, 0, 0}, Case{2024, 0, 1, 0, 0, 0},
        Case{2024, 13, 1, 0, 0, 0}, Case{2024, 257, 1, 0, 0, 0}, Case{2024, 1, 0, 0, 0, 0},
        Case{2024, 1, 257, 0, 0, 0}, Case{2024, 1, -255, 0, 0, 0}, Case{2024, 1, 1, 24, 0, 0},
        Case{2024, 1, 1, 0, 60, 0}, Case{2024, 1, 1, 0, 0, -1}}) {
    EXPECT_THROW(DateTime(c.year, c.month, c.day, c.hour, c.minute, c.second), std::out_of_range)
        << c.year << "-" << c.month << "-" << c.day;
  }
  EXPECT_EQ(DateTime(1, 1, 1, 0, 0, 0).Ticks, 0);
  // The parts stop at whole seconds, so the latest date they can name lies 9,999,999 ticks before
  // the last tick of its second.
  EXPECT_EQ(DateTime(9999, 12, 31, 23, 59, 59).Ticks, DateTime::MaxTicks - 9'999'999);
  EXPECT_EQ(DateTime(1970, 1, 1, 0, 0, 0).Ticks, DateTime::UnixEpochTicks);
}

}  // namespace
