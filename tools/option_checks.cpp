#include "tools/option_checks.h"

#include <string>

namespace qm::tools {

namespace {

CLI::Validator AtLeast(double minimum, const std::string& shown, const std::string& name) {
  return CLI::Validator(
      [minimum, shown](std::string& text) -> std::string {
        double value = 0;
        if (!CLI::detail::lexical_cast(text, value)) return "\"" + text + "\" is not a number";
        if (value < minimum) return text + " is out of range: it must be " + shown;
        return {};
      },
      name);
}

}  // namespace

CLI::Validator NonNegative() {
  return AtLeast(0, "0 or more", "NONNEGATIVE");
}

CLI::Validator Positive() {
  return AtLeast(1, "1 or more", "POSITIVE");
}

}  // namespace qm::tools
