#include "services/t_util.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Each case sets the device zone before anything reads it; each test starts from the environment
// the binary started with (testsupport/test_main.cpp).
void SetDeviceZone(const char* zone) {
  setenv("TZ", zone, 1);
}

TEST(TUtil, TimeStampsAreUtcBased) {
  SetDeviceZone("UTC");
  DateTime y2k(2000, 1, 1, 0, 0, 0, DateTimeKind::Utc);
  EXPECT_EQ(TUtil::DateToTimeStamp(y2k), 946684800);
  EXPECT_EQ(TUtil::DateToTimeStampMill(y2k), 946684800000);
  EXPECT_EQ(TUtil::DateToTimeStamp(DateTime(1969, 12, 31, 23, 59, 59, DateTimeKind::Utc)), -1);
  // Truncated toward zero: half a second before the epoch is second 0.
  EXPECT_EQ(
      TUtil::DateToTimeStamp(DateTime(DateTime::UnixEpochTicks - 5'000'000, DateTimeKind::Utc)), 0);
}

TEST(TUtil, FormatsInTheDeviceZoneUtc) {
  SetDeviceZone("UTC");
  EXPECT_EQ(TUtil::TimeStampFormat(0), "1970-01-01 00:00:00");
  EXPECT_EQ(TUtil::TimeStampFormatDate(1700000000), "2023-11-14");
  EXPECT_EQ(TUtil::TimeStampFormat(1700000000), "2023-11-14 22:13:20");
  // 2000 is a leap year because 400 divides it, so this day exists.
  EXPECT_EQ(TUtil::TimeStampFormat(951782400), "2000-02-29 00:00:00");
  DateTime date = TUtil::TimeStampToDate(0);
  EXPECT_EQ(date.Kind, DateTimeKind::Local);
  EXPECT_EQ(TUtil::DateToTimeStamp(date), 0);
}

TEST(TUtil, FormatsInTheDeviceZoneUtcPlus8) {
  SetDeviceZone("Asia/Shanghai");
  EXPECT_EQ(TUtil::TimeStampFormat(0), "1970-01-01 08:00:00");
  // 22:13:20 UTC plus eight hours is 06:13:20 on the next day.
  EXPECT_EQ(TUtil::TimeStampFormatDate(1700000000), "2023-11-15");
  EXPECT_EQ(TUtil::DateToTimeStamp(DateTime(2000, 1, 1, 8, 0, 0, DateTimeKind::Local)), 946684800);
  // Without a kind the value is read as local time, so it matches the line above.
  EXPECT_EQ(TUtil::DateToTimeStamp(DateTime(2000, 1, 1, 8, 0, 0)), 946684800);
  EXPECT_EQ(TUtil::DateToTimeStamp(DateTime(2000, 1, 1, 8, 0, 0, DateTimeKind::Utc)),
            946684800 + 8 * 3600);
}

TEST(TUtil, TheZoneIsReadAfreshAtTheFirstConversion) {
  SetDeviceZone("UTC");
  // Caches UTC, but does not count as the first conversion to local time, so the next call still
  // picks up the new zone.
  EXPECT_EQ(TUtil::DateToTimeStamp(DateTime(2000, 1, 1, 0, 0, 0, DateTimeKind::Local)), 946684800);
  SetDeviceZone("Asia/Shanghai");
  EXPECT_EQ(TUtil::TimeStampFormat(0), "1970-01-01 08:00:00");
  SetDeviceZone("UTC");
  // The zone is now kept, so the change back to UTC has no effect.
  EXPECT_EQ(TUtil::TimeStampFormat(0), "1970-01-01 08:00:00");
}

TEST(TUtil, DatesOutsideYearsOneTo9999AreErrors) {
  SetDeviceZone("UTC");
  EXPECT_EQ(TUtil::TimeStampFormat(253402300799), "9999-12-31 23:59:59");
  EXPECT_EQ(TUtil::TimeStampFormat(-62135596800), "0001-01-01 00:00:00");
  EXPECT_THROW(TUtil::TimeStampToDate(253402300800), std::out_of_range);
  // The range check rejects this before it is multiplied into ticks.
  EXPECT_THROW(TUtil::TimeStampToDate(std::numeric_limits<std::int64_t>::min()), std::out_of_range);
  EXPECT_THROW(DateTime(10000, 1, 1, 0, 0, 0), std::out_of_range);
  EXPECT_THROW(DateTime(2023, 2, 29, 0, 0, 0), std::out_of_range);
}

TEST(TUtil, LocalDatesPastTheLastYearAreErrors) {
  SetDeviceZone("Asia/Shanghai");
  // This stamp passes the UTC range check, but eight more hours carry it into year 10000.
  EXPECT_THROW(TUtil::TimeStampToDate(253402300799), std::out_of_range);
}

}  // namespace
