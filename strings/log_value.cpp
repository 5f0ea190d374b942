#include "strings/log_value.h"

#include <unicode/dcfmtsym.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <charconv>

namespace qm {

namespace {
std::string DecimalSeparator() {
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icu::Locale::getDefault(), status);
  if (U_FAILURE(status)) return ".";
  std::string out;
  symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol).toUTF8String(out);
  return out;
}
}  // namespace

std::string LogValue::ToString() const {
  struct Visitor {
    std::string operator()(std::monostate) const { return {}; }
    std::string operator()(const std::string& text) const { return text; }
    std::string operator()(std::int64_t number) const { return std::to_string(number); }
    std::string operator()(std::uint64_t number) const { return std::to_string(number); }
    std::string operator()(bool flag) const { return flag ? "true" : "false"; }
    std::string operator()(double number) const {
      char buffer[64];
      auto result = std::to_chars(buffer, buffer + sizeof(buffer), number);
      std::string text(buffer, result.ptr);
      if (auto dot = text.find('.'); dot != std::string::npos) {
        text.replace(dot, 1, DecimalSeparator());
      }
      return text;
    }
  };
  return std::visit(Visitor{}, value_);
}

}  // namespace qm
