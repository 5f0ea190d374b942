// What an update changes inside its bundles, for the report page: per bundle of NEW that is
// added or changed against OLD (and per bundle only OLD has), the assets it adds, removes and
// changes. An asset is identified by its name within its bundle and changed when its type, size
// or SHA-256 differ; a bundle whose assets cannot be read on either side is listed with why.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/bundle_assets.h"
#include "tools/catalogue_diff.h"

namespace qm::tools {

struct AssetDiff {
  struct Change {
    std::string asset;
    std::string type;
    std::int64_t oldBytes = -1;  // -1: an added asset
    std::int64_t newBytes = -1;  // -1: a removed asset
  };
  struct Bundle {
    std::string bundle;
    std::string group;
    std::string change;  // "added", "changed" or "removed", as in CatalogueDiff
    std::vector<Change> added, removed, changed;
    std::string problem;  // why its assets are not compared; empty when they are
  };
  std::vector<Bundle> bundles;  // in the diff's order
  int added = 0;
  int removed = 0;
  int changed = 0;
};

// `older` and `newer` are ReadBundleAssets of OLD's and NEW's catalogues.
AssetDiff DiffAssets(const CatalogueDiff& diff, const std::vector<BundleAssets>& older,
                     const std::vector<BundleAssets>& newer);

}  // namespace qm::tools
