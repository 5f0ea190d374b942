#include "engine/ui_package.h"

#include "engine/font.h"
#include "engine/process_state.h"
#include "engine/resources.h"
#include "engine/text_settings.h"

namespace engine {

UIPackage::ResourceLoader UIPackage::loader_;
UIPackage::AssetLookup UIPackage::asset_lookup_;
// A test binary runs many starts in one process; each begins with the class's state as loaded.
std::map<std::string, Handle<Object>> UIPackage::fonts_ =
    ResetWithTheProcess(std::map<std::string, Handle<Object>>(), [] {
      loader_ = nullptr;
      asset_lookup_ = nullptr;
      fonts_.clear();
    });

void UIPackage::SetResourceLoader(ResourceLoader loader) {
  loader_ = std::move(loader);
}

bool UIPackage::HasCustomResourceLoader() {
  return static_cast<bool>(loader_);
}

Handle<Object> UIPackage::LoadResource(const std::string& name, const std::string& extension,
                                       const std::string& type, ReleaseMode& releaseMode) {
  // An empty answer from the loader is final: the built-in resources are not tried. Setting
  // releaseMode is left to the loader as well.
  if (loader_) return loader_(name, extension, type, releaseMode);
  releaseMode = ReleaseMode::Unload;
  return Resources::Load(name + extension);
}

void UIPackage::SetAssetLookup(AssetLookup lookup) {
  asset_lookup_ = std::move(lookup);
}

void UIPackage::RegisterFont(const std::string& name, const Handle<Object>& font) {
  fonts_[name] = font;
}

bool UIPackage::IsFont(const Handle<Object>& object) {
  return HandleCast<Font>(object) || HandleCast<TextFontAsset>(object);
}

Handle<Object> UIPackage::GetFont(const std::string& name) {
  auto registered = fonts_.find(name);
  // A registered object that is not a font does not end the search; the path lookup is still
  // asked.
  if (registered != fonts_.end() && IsFont(registered->second)) return registered->second;
  // The built-in resources hold text assets only, which are never fonts, so the search goes on
  // to the asset lookup by path.
  if (!asset_lookup_) return {};
  // The empty type lets the lookup answer any object, which is why the result has to pass IsFont.
  Handle<Object> found = asset_lookup_("Fonts/" + name, "", "");
  if (!IsFont(found)) return {};
  return found;
}

}  // namespace engine
