// TUtil: Unix time stamps to and from date-time values, and time stamps as local date and time
// text ("yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd", Gregorian, ASCII digits). The device's time zone
// is read afresh at the first conversion to local time and kept after that. Class-wide state,
// main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "services/date_time.h"

// The device's time zone cannot be read.
class TimeZoneError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TUtil {
 public:
  // The local date-time of a Unix time in seconds. Throws std::out_of_range when the date falls
  // outside years 1 to 9999.
  static DateTime TimeStampToDate(std::int64_t secondTick);
  // Unix seconds / milliseconds of `date`, truncated toward zero; local and unspecified values
  // are read as local time of the device's zone. Conversions to and from local time throw
  // TimeZoneError when the zone's offset cannot be read.
  static std::int64_t DateToTimeStamp(const DateTime& date);
  static std::int64_t DateToTimeStampMill(const DateTime& date);
  static std::string TimeStampFormat(std::int64_t timeStamp);
  static std::string TimeStampFormatDate(std::int64_t timeStamp);

 private:
  static bool s_isInit1970;
  static std::optional<DateTime> s_dateTime1970;
};
