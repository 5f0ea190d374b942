// The process culture (number and date formatting and parsing), named as ICU names locales.
#pragma once

#include <string>

namespace engine {

class Culture {
 public:
  // Sets the current culture; "en", "de-DE" and "de_DE" are accepted. Throws
  // std::invalid_argument for a name ICU does not know.
  static void SetCurrent(const std::string& name);
  // The current culture's ICU locale name ("en_US"); "en_US_POSIX"-like invariant default "en".
  static std::string Current();
};

}  // namespace engine
