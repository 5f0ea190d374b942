// The asset types that bundles can hold: a registry from a type name to a factory that makes the
// asset object from its name and bytes.
//
// A bundle's manifest names each asset's type; loading an asset calls the factory registered
// under that name. "TextAsset" (engine::TextAsset) is built in. Other layers add their own types
// with a namespace-scope registration in the file that defines the type:
//   const engine::AssetTypeRegistration kFontType{
//       engine::TextFontAsset::kAssetType, [](std::string name, std::vector<std::uint8_t> bytes) {
//         return engine::Handle<engine::Object>(engine::MakeObject<engine::TextFontAsset>(
//             std::move(name), std::move(bytes)));
//       }};
// A C++ type T that bundles hold declares `static constexpr const char* kAssetType` with its type
// name, so that AssetBundle::LoadAsset<T>(name) can ask for it. A factory may throw; the load
// then gives nothing and one engine error entry. Registration may happen on any thread before
// the player starts (static initialisation); lookups happen on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/object.h"

namespace engine {

class AssetTypes {
 public:
  using Factory = std::function<Handle<Object>(std::string name, std::vector<std::uint8_t> bytes)>;

  // Adds or replaces the factory for `typeName`.
  static void Register(const std::string& typeName, Factory factory);
  static bool IsRegistered(const std::string& typeName);
  // The object the factory of `typeName` makes; nothing when the type is unknown.
  static Handle<Object> Make(const std::string& typeName, std::string name,
                             std::vector<std::uint8_t> bytes);
};

struct AssetTypeRegistration {
  AssetTypeRegistration(const std::string& typeName, AssetTypes::Factory factory) {
    AssetTypes::Register(typeName, std::move(factory));
  }
};

class TextAsset;

// The type name bundles give T: T::kAssetType, or the empty text (any type) for Object itself.
template <class T>
std::string AssetTypeName() {
  if constexpr (std::is_same_v<T, Object>) {
    return {};
  } else if constexpr (std::is_same_v<T, TextAsset>) {
    return "TextAsset";
  } else {
    return T::kAssetType;
  }
}

}  // namespace engine
