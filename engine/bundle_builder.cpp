/*
 * Collects named assets and writes them as an archive with a JSON manifest listing each one's name
 * and type. Names are checked on adding, so building works from a list without duplicates.
 */
#include "engine/bundle_builder.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/asset_bundle.h"
#include "engine/bundle_container.h"

namespace engine {

void BundleBuilder::Add(const std::string& assetName, const std::string& type,
                        std::vector<std::uint8_t> bytes) {
  if (assetName.empty()) throw std::invalid_argument("a bundle asset needs a name");
  // The manifest is stored as an entry under this name, so an asset using it would collide.
  if (assetName == AssetBundle::kManifestEntry) {
    throw std::invalid_argument("a bundle asset may not be named " + assetName);
  }
  for (const auto& item : items_) {
    if (item.name == assetName) {
      throw std::invalid_argument("two bundle assets are named " + assetName);
    }
  }
  items_.push_back(Item{assetName, type, std::move(bytes)});
}

// Copies the bytes out of the items rather than moving them, so the builder can take more assets
// and build again.
std::vector<std::uint8_t> BundleBuilder::Build() const {
  nlohmann::json manifest = {{"assets", nlohmann::json::array()}};
  BundleArchiveWriter writer;
  for (const auto& item : items_) {
    manifest["assets"].push_back({{"name", item.name}, {"type", item.type}});
  }
  std::string text = manifest.dump();
  writer.Add(AssetBundle::kManifestEntry, std::vector<std::uint8_t>(text.begin(), text.end()));
  for (const auto& item : items_) writer.Add(item.name, item.bytes);
  return writer.Finish();
}

}  // namespace engine
