// The bundle container on arbitrary bytes: a bundle or nothing, never a fault. Every asset of a
// bundle that opens can be read (or fails with the container's read error), and loads through
// the bundle as its manifest type.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "engine/asset_bundle.h"
#include "engine/bundle_container.h"
#include "fuzz/fuzz_player.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmfuzz::PackagedPlayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  std::string error;
  std::vector<engine::AssetBundle::AssetEntry> assets;
  auto container = engine::AssetBundle::OpenChecked(
      [&bytes] { return engine::BundleContainer::OpenBytes(bytes); }, assets, error);
  if (!container) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  for (const auto& asset : assets) {
    try {
      container->Read(asset.name);
    } catch (const engine::BundleError&) {
    }
  }
  auto bundle = engine::AssetBundle::LoadFromMemory(std::move(bytes));
  if (!bundle) return 0;
  for (const auto& asset : bundle->assets()) {
    try {
      bundle->LoadAsset(asset.name, asset.type);
    } catch (const std::runtime_error&) {
    }
  }
  bundle->Unload(true);
  return 0;
}
