// The assets inside the bundle files of a catalogue, with their sizes, for the report page and
// `inspect --json`: each bundle file beside the catalogue is opened (an encrypted one decrypted
// with the build settings' main key) and its manifest listed, each asset with its type and the
// size and SHA-256 of its bytes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/ace_ab_cfg.h"

namespace qm::tools {

struct BundleAssets {
  struct Asset {
    std::string name;
    std::string type;
    std::int64_t bytes = 0;
    std::string sha256;  // of its bytes, so that a changed asset of the same size shows
  };
  std::string bundle;
  std::vector<Asset> assets;
  std::string problem;  // why the assets are unknown (file missing, does not open); else empty
};

// One record per catalogue entry, in catalogue order (codes first). Never throws for a bundle:
// a file that is missing or does not open is a record with `problem` set.
std::vector<BundleAssets> ReadBundleAssets(const QuillmereMain::AceHotFix::AceAbCfg& catalogue,
                                           const std::filesystem::path& dir,
                                           const std::string& bundleExt,
                                           const std::vector<std::uint8_t>& mainKey);

// [{"bundle", "assets": [{"name", "type", "bytes"}], "problem"?}] for `inspect --json`.
nlohmann::json BundleAssetsJson(const std::vector<BundleAssets>& bundles);

}  // namespace qm::tools
