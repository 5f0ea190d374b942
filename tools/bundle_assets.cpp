#include "tools/bundle_assets.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "crypto/sha256.h"
#include "crypto/xxtea.h"
#include "engine/asset_bundle.h"
#include "engine/bundle_container.h"

namespace qm::tools {

using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbInfo;

namespace {

BundleAssets Read(const AceAbInfo& entry, const std::filesystem::path& dir,
                  const std::string& bundleExt, const std::vector<std::uint8_t>& mainKey) {
  BundleAssets record{.bundle = entry.name};
  std::filesystem::path file = dir / (entry.md5 + bundleExt);
  std::error_code status;
  if (!QuillmereMain::AceHotFix::IsPlainFileStem(entry.md5) ||
      !std::filesystem::is_regular_file(file, status)) {
    record.problem = "its file is not here";
    return record;
  }
  std::unique_ptr<engine::BundleContainer> container;
  try {
    if (entry.e == 1) {
      std::ifstream in(file, std::ios::binary);
      std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
      if (!QuillmereMainTea::DecryptInPlace(bytes, mainKey)) {
        record.problem = "it does not decrypt with the settings' main key";
        return record;
      }
      container = engine::BundleContainer::OpenBytes(std::move(bytes));
    } else {
      container = engine::BundleContainer::OpenFile(file);
    }
  } catch (const engine::BundleError& error) {
    record.problem = std::string("it is not a bundle: ") + error.what();
    return record;
  }
  try {
    auto manifest = container->Read(engine::AssetBundle::kManifestEntry);
    auto json = manifest ? nlohmann::json::parse(manifest->begin(), manifest->end(), nullptr, false)
                         : nlohmann::json();
    if (!json.is_object() || !json.contains("assets") || !json["assets"].is_array()) {
      record.problem = "it has no readable manifest";
      return record;
    }
    for (const auto& item : json["assets"]) {
      if (!item.is_object() || !item.value("name", nlohmann::json()).is_string()) continue;
      BundleAssets::Asset asset;
      asset.name = item["name"].get<std::string>();
      if (item.contains("type") && item["type"].is_string()) asset.type = item["type"];
      auto bytes = container->Read(asset.name);
      asset.bytes = bytes ? static_cast<std::int64_t>(bytes->size()) : 0;
      if (bytes) asset.sha256 = qm::Sha256Hex(*bytes);
      record.assets.push_back(std::move(asset));
    }
  } catch (const std::exception& failure) {
    record.assets.clear();
    record.problem = std::string("it cannot be read: ") + failure.what();
  }
  return record;
}

}  // namespace

std::vector<BundleAssets> ReadBundleAssets(const AceAbCfg& catalogue,
                                           const std::filesystem::path& dir,
                                           const std::string& bundleExt,
                                           const std::vector<std::uint8_t>& mainKey) {
  std::vector<BundleAssets> records;
  // Records follow catalogue order without merging, so a bundle listed twice appears twice.
  for (const auto& entry : catalogue.codes) records.push_back(Read(entry, dir, bundleExt, mainKey));
  for (const auto& group : catalogue.groups) {
    for (const auto& entry : group.reses) records.push_back(Read(entry, dir, bundleExt, mainKey));
  }
  return records;
}

nlohmann::json BundleAssetsJson(const std::vector<BundleAssets>& bundles) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& bundle : bundles) {
    nlohmann::json assets = nlohmann::json::array();
    for (const auto& asset : bundle.assets) {
      // Each inner pair begins with a string, which makes the JSON library build an object here
      // and not an array of arrays.
      assets.push_back({{"name", asset.name}, {"type", asset.type}, {"bytes", asset.bytes}});
    }
    nlohmann::json record = {{"bundle", bundle.bundle}, {"assets", assets}};
    // The key is present only on failure, whereas "assets" is written in both cases and is then an
    // empty array.
    if (!bundle.problem.empty()) record["problem"] = bundle.problem;
    list.push_back(record);
  }
  return list;
}

}  // namespace qm::tools
