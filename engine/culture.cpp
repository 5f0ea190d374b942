#include "engine/culture.h"

#include <unicode/locid.h>

#include <algorithm>
#include <stdexcept>

namespace engine {

namespace {
bool IsKnown(const icu::Locale& locale) {
  int32_t count = 0;
  const icu::Locale* available = icu::Locale::getAvailableLocales(count);
  for (int32_t i = 0; i < count; ++i) {
    const icu::Locale& known = available[i];
    if (std::string_view(known.getLanguage()) != locale.getLanguage()) continue;
    if (locale.getCountry()[0] == '\0' ||
        std::string_view(known.getCountry()) == locale.getCountry()) {
      return true;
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
