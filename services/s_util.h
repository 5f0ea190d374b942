// SUtil: display texts for numbers (unit abbreviation, truncated decimals, thousands groups),
// Base64 of text, the current Unix time, and an object liveness check, for the game and its
// scripts. Numbers follow the current culture's separators and minus sign; digits are ASCII.
// NaN gives the culture's NaN text and infinities its infinity text (with the minus sign when
// negative), for every number operation. Class-wide state, main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/object.h"

class SUtil {
 public:
  // A logging switch shared with the game's scripts; nothing here reads it.
  static bool IsLog;

  // ',' when the culture's decimal separator (found once per process) holds a comma, else '.'.
  static char16_t GetDotChar();

  // Three leading digits with a unit letter (K, M, B, T, Q), truncated, never rounded:
  // 1234 -> "1.23K", 123456 -> "123K". Values of 10^18 or more keep their leading digits before
  // Q. Texts shorter than 4 characters come back unchanged.
  static std::string ToKMBTUnitString(double value);
  static std::string ToKMBTUnitStringL(std::int64_t value);
  // Works on the text's 16-bit units, a leading minus sign counting as one.
  static std::string ToKMBTUnitStringStr(std::string_view numberStr);

  // `value` truncated toward zero to `keepCount` decimals (0 to 19; 0 gives the whole number);
  // with `isTrimZero` trailing zeros and a bare separator are dropped. A value that truncates to
  // zero has no minus sign. Throws std::out_of_range for another keepCount.
  static std::string NumberToString(double value, std::int32_t keepCount, bool isTrimZero);

  // The whole-number part with the culture's group separator: 1234567.89 -> "1,234,567".
  static std::string ToThousandsTagString(double value);
  static std::string ToThousandsTagStringL(std::int64_t value);

  // The current Unix time in seconds and in milliseconds.
  static std::int64_t localTimeStamp();
  static std::int64_t localTimeStampMill();

  // Standard Base64 of the text's UTF-8 bytes.
  static std::string ToBase64String(std::string_view value);
  // The decoded bytes (ASCII white space is skipped), or nothing after logging the error for
  // text that is not Base64 or no text at all.
  static std::optional<std::vector<std::uint8_t>> FromBase64String(std::string_view value);
  static std::optional<std::vector<std::uint8_t>> FromBase64String(std::nullptr_t);

  // True when `obj` refers to an engine object that has not been destroyed.
  static bool CheckObj(const engine::Handle<engine::Object>& obj);

 private:
  static double TenPow(std::int32_t count);

  static bool s_isCheckDotChar;
  static char16_t s_dotChar;
  static const std::array<char16_t, 6> UnitList;
  // 10^k per decimal count k, filled on first use.
  static std::array<double, 20> tenPowList;
};
