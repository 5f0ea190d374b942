#include "engine/text_settings.h"

#include <nlohmann/json.hpp>

#include "engine/bundle_asset_types.h"
#include "engine/process_state.h"
#include "engine/resources.h"

namespace engine {

TextSettings::Loader TextSettings::loader_;
// A test binary runs many starts in one process; each begins with the class's state as loaded.
Handle<TextSettings> TextSettings::cached_ = ResetWithTheProcess(Handle<TextSettings>(), [] {
  loader_ = nullptr;
  cached_ = {};
});

namespace {
const AssetTypeRegistration kSettingsType{
    TextSettings::kAssetType, [](std::string name, std::vector<std::uint8_t> bytes) {
      return Handle<Object>(MakeObject<TextSettings>(std::move(name), std::move(bytes)));
    }};
const AssetTypeRegistration kFontAssetType{
    TextFontAsset::kAssetType, [](std::string name, std::vector<std::uint8_t> bytes) {
      return Handle<Object>(MakeObject<TextFontAsset>(std::move(name), std::move(bytes)));
    }};
}  // namespace

TextSettings::TextSettings(std::string name, std::vector<std::uint8_t> bytes)
    : Object(std::move(name)) {
  // Settings that do not parse keep the defaults; the package then uses its own font.
  auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  // With exceptions turned off, a failed parse gives a discarded value, which is not an object.
  // The is_string check is needed as well, since get<std::string> throws on, say, a number.
  if (json.is_object() && json.contains("defaultFont") && json["defaultFont"].is_string()) {
    default_font_name_ = json["defaultFont"].get<std::string>();
  }
}

void TextSettings::SetLoader(Loader loader) {
  loader_ = std::move(loader);
}

Handle<TextSettings> TextSettings::Get() {
  // Installing another loader does not clear the cache, so a new loader is not asked while this
  // handle still tests true.
  if (cached_) return cached_;
  if (auto builtIn = Resources::Load(kSettingsName)) {
    cached_ = MakeObject<TextSettings>(kSettingsName, builtIn->bytes());
    return cached_;
  }
  if (loader_) cached_ = loader_(kSettingsName);
  return cached_;
}

}  // namespace engine
