/*
 * Supplies the separators, signs and group sizes that number texts are built from, and two helpers
 * that produce and group digit strings. CurrentNumberSymbols compares ICU's default locale with
 * the one in its static cache and calls Read only when they differ. The returned reference points
 * at that cache, so a later call after a culture change overwrites what an earlier caller still
 * holds.
 */
#include "services/number_symbols.h"

#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>

namespace qm {

namespace {

std::string Symbol(const icu::DecimalFormatSymbols& symbols,
                   icu::DecimalFormatSymbols::ENumberFormatSymbol which) {
  std::string text;
  symbols.getConstSymbol(which).toUTF8String(text);
  return text;
}

NumberSymbols Read(const icu::Locale& locale) {
  NumberSymbols result;
  result.locale = locale.getName();
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, status);
  if (U_FAILURE(status)) {
    // Without ICU data the texts fall back to these symbols, and the group sizes keep their
    // defaults of 3.
    result.decimal = ".";
    result.group = ",";
    result.minus = "-";
    result.nan = "NaN";
    result.infinity = "\u221E";
    return result;
  }
  result.decimal = Symbol(symbols, icu::DecimalFormatSymbols::kDecimalSeparatorSymbol);
  result.group = Symbol(symbols, icu::DecimalFormatSymbols::kGroupingSeparatorSymbol);
  result.minus = Symbol(symbols, icu::DecimalFormatSymbols::kMinusSignSymbol);
  result.nan = Symbol(symbols, icu::DecimalFormatSymbols::kNaNSymbol);
  result.infinity = Symbol(symbols, icu::DecimalFormatSymbols::kInfinitySymbol);
  status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(locale, status));
  // A failed creation leaves a null pointer, which the cast passes through, so the test below
  // covers both failure and another formatter type.
  auto* decimal = dynamic_cast<icu::DecimalFormat*>(format.get());
  if (U_SUCCESS(status) && decimal != nullptr) {
    int primary = decimal->getGroupingSize();
    int secondary = decimal->getSecondaryGroupingSize();
    if (primary > 0) result.primaryGroup = primary;
    // ICU reports 0 when there is no separate secondary size; the primary size then repeats. For
    // hi-IN the sizes are 3 and 2.
    result.secondaryGroup = secondary > 0 ? secondary : result.primaryGroup;
  }
  return result;
}

}  // namespace

const NumberSymbols& CurrentNumberSymbols() {
  static NumberSymbols cached;
  const icu::Locale& current = icu::Locale::getDefault();
  // An empty name marks a cache that has not been filled yet.
  if (cached.locale.empty() || std::strcmp(cached.locale.c_str(), current.getName()) != 0) {
    cached = Read(current);
  }
  return cached;
}

// With sizes 3 and 2, "1234567" has rest 4 and lead 2, giving "12", "34" and then "567". Both
// sizes must be positive, which Read ensures.
void AppendGroupedDigits(std::string& out, std::string_view digits, const NumberSymbols& symbols) {
  // Group lengths from the left: the leading group takes what the full groups leave over.
  std::size_t count = digits.size();
  auto primary = static_cast<std::size_t>(symbols.primaryGroup);
  auto secondary = static_cast<std::size_t>(symbols.secondaryGroup);
  if (count <= primary) {
    out.append(digits);
    return;
  }
  std::size_t rest = count - primary;  // digits left of the primary group
  std::size_t lead = rest % secondary;
  // An even split would otherwise leave an empty leading group and start the text with a
  // separator.
  if (lead == 0) lead = secondary;
  out.append(digits.substr(0, lead));
  for (std::size_t at = lead; at < rest; at += secondary) {
    out += symbols.group;
    out.append(digits.substr(at, secondary));
  }
  out += symbols.group;
  out.append(digits.substr(rest));
}

std::string WholeDoubleDigits(double value) {
  // The largest double has 309 whole digits, so 400 is enough. A fraction would be rounded here,
  // not cut, hence the need for a whole number.
  char buffer[400];
  auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed, 0);
  if (error != std::errc()) return "0";
  return std::string(buffer, end);
}

}  // namespace qm
