// LogValue: one element of the object arrays that the launcher's log and JoinString take: a
// text, a number, a bool, or nothing. Its text form follows the process culture for fractions.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qm {

class LogValue {
 public:
  LogValue() = default;
  LogValue(std::nullptr_t) {}                                     // NOLINT: an absent element
  LogValue(std::string text) : value_(std::move(text)) {}         // NOLINT
  LogValue(std::string_view text) : value_(std::string(text)) {}  // NOLINT
  LogValue(const char* text) : value_(std::string(text)) {}       // NOLINT
  LogValue(bool flag) : value_(flag) {}                           // NOLINT
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) LogValue(T number)
      : value_(static_cast<std::int64_t>(number)) {}  // NOLINT
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) LogValue(T number)
      : value_(static_cast<std::uint64_t>(number)) {}  // NOLINT
  LogValue(double number) : value_(number) {}          // NOLINT

  // The text form: texts as they are, integers in decimal, bools as "true"/"false", fractions
  // with the current culture's decimal separator; nothing gives the empty text.
  std::string ToString() const;

 private:
  std::variant<std::monostate, std::string, std::int64_t, std::uint64_t, double, bool> value_;
};

using LogValues = std::vector<LogValue>;

}  // namespace qm
