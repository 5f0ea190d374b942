// The text-rendering package's settings asset and its loader hook, and the package's font asset.
//
// TextSettings::Get answers the cached settings; when none is cached it looks among the
// built-in resources for the settings name and then asks the installed loader, and caches what
// it found. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/object.h"

namespace engine {

class TextSettings : public Object {
 public:
  // The asset type name bundles give settings assets.
  static constexpr const char* kAssetType = "TextSettings";
  // The name the package asks its settings by.
  static constexpr const char* kSettingsName = "TextSettings";

  // Settings are a JSON object; a member "defaultFont" names the default font.
  TextSettings(std::string name, std::vector<std::uint8_t> bytes);
  const std::string& defaultFontName() const { return default_font_name_; }

  using Loader = std::function<Handle<TextSettings>(const std::string& name)>;
  static void SetLoader(Loader loader);
  static const Loader& loader() { return loader_; }

  // The package's settings, or nothing when neither the built-in resources nor the loader
  // have them (asked again on the next call).
  static Handle<TextSettings> Get();

 private:
  std::string default_font_name_;
  static Loader loader_;
  static Handle<TextSettings> cached_;
};

// A font file of the text-rendering package, kept as its bytes.
class TextFontAsset : public Object {
 public:
  static constexpr const char* kAssetType = "TextFontAsset";
  TextFontAsset(std::string name, std::vector<std::uint8_t> bytes)
      : Object(std::move(name)), bytes_(std::move(bytes)) {}
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace engine
