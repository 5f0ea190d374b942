#include "engine/culture.h"

#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace engine {

namespace {
// Walks ICU's list of available locale ids as plain strings: building a Locale object for each
// of them would cost a start-up several milliseconds.
bool IsKnown(const icu::Locale& locale) {
  std::string_view language = locale.getLanguage();
  std::string_view country = locale.getCountry();
  int32_t count = uloc_countAvailable();
  for (int32_t i = 0; i < count; ++i) {
    std::string_view id = uloc_getAvailable(i);
    if (id.substr(0, id.find('_')) != language) continue;
    if (country.empty()) return true;
    // Ids read language[_Script][_COUNTRY][_variant]; the country is the part in upper case.
    std::size_t at = language.size();
    while (at < id.size()) {
      std::size_t next = id.find('_', at + 1);
      std::string_view part =
          id.substr(at + 1, next == std::string_view::npos ? next : next - at - 1);
      if (part == country) return true;
      at = next == std::string_view::npos ? id.size() : next;
    }
  }
  return false;
}
}  // namespace

void Culture::SetCurrent(const std::string& name) {
  std::string tag = name;
  std::replace(tag.begin(), tag.end(), '_', '-');
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
  if (U_FAILURE(status) || locale.isBogus() || locale.getLanguage()[0] == '\0' ||
      !IsKnown(locale)) {
    throw std::invalid_argument("unknown culture name: \"" + name + "\"");
  }
  icu::Locale::setDefault(locale, status);
  if (U_FAILURE(status)) throw std::invalid_argument("cannot use culture \"" + name + "\"");
}

std::string Culture::Current() {
  return icu::Locale::getDefault().getName();
}

}  // namespace engine
