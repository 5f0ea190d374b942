// The current culture's number symbols (decimal and group separators, minus sign, NaN and
// infinity texts, group sizes), read from ICU once per culture and kept until the culture
// changes. Digits are always ASCII. Main thread only.
#pragma once

#include <string>
#include <string_view>

namespace qm {

struct NumberSymbols {
  std::string locale;  // the ICU locale name these symbols belong to
  std::string decimal;
  std::string group;
  std::string minus;
  std::string nan;
  std::string infinity;
  int primaryGroup = 3;    // digits in the group next to the decimal separator
  int secondaryGroup = 3;  // digits in every further group
};

// The symbols of the process's current culture.
const NumberSymbols& CurrentNumberSymbols();

// Appends `digits` (ASCII, no sign) with the group separator between groups.
void AppendGroupedDigits(std::string& out, std::string_view digits, const NumberSymbols& symbols);

// The exact decimal digits of a finite whole-number double's magnitude.
std::string WholeDoubleDigits(double value);

}  // namespace qm
