// The UI package's two hooks into asset loading: the loader for its packages' resources (path,
// extension, wanted type; answers an object and how the package releases it), and the font
// lookup, which falls back to an asset lookup by resource path.
//
// Asset types are named as bundles name them (an empty type name means any object). Main
// thread only.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "engine/object.h"

namespace engine {

// How the UI package releases an object that its resource loader handed it.
enum class ReleaseMode {
  Destroy = 0,          // destroy the object
  Unload = 1,           // unload it as a built-in resource
  Keep = 2,             // leave it alone
  ReleaseTextures = 3,  // release only the textures made from it
  Custom = 4,           // the loader's owner releases it
};

class UIPackage {
 public:
  using ResourceLoader =
      std::function<Handle<Object>(const std::string& name, const std::string& extension,
                                   const std::string& type, ReleaseMode& releaseMode)>;
  using AssetLookup = std::function<Handle<Object>(
      const std::string& path, const std::string& extension, const std::string& type)>;

  // The loader for package resources; empty restores the built-in one.
  static void SetResourceLoader(ResourceLoader loader);
  static bool HasCustomResourceLoader();
  // Loads a package resource through the installed loader; without one, the built-in text
  // asset named `name` + `extension`, released by unloading.
  static Handle<Object> LoadResource(const std::string& name, const std::string& extension,
                                     const std::string& type, ReleaseMode& releaseMode);

  // The asset lookup by resource path that the font lookup falls back to.
  static void SetAssetLookup(AssetLookup lookup);

  // Registers a font under a name for GetFont.
  static void RegisterFont(const std::string& name, const Handle<Object>& font);
  // A font by name: a registered font; else a built-in resource under the name or under
  // "Fonts/" + name; else the asset lookup of "Fonts/" + name with no extension and any type.
  // Only fonts count (engine fonts and the text-rendering package's font assets); anything else
  // is not found and answers nothing.
  static Handle<Object> GetFont(const std::string& name);
  // Whether the object is one GetFont accepts.
  static bool IsFont(const Handle<Object>& object);

 private:
  static ResourceLoader loader_;
  static AssetLookup asset_lookup_;
  static std::map<std::string, Handle<Object>> fonts_;
};

}  // namespace engine
