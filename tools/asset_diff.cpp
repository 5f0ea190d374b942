#include "tools/asset_diff.h"

#include <unordered_map>

namespace qm::tools {

namespace {

using Assets = std::unordered_map<std::string, const BundleAssets*>;

Assets ByBundle(const std::vector<BundleAssets>& records) {
  Assets found;
  for (const auto& record : records) found.emplace(record.bundle, &record);
  return found;
}

// Compares one bundle's assets; either side may be absent (an added or removed bundle).
void Compare(AssetDiff::Bundle& out, const BundleAssets* before, const BundleAssets* after) {
  for (const BundleAssets* side : {before, after}) {
    if (side != nullptr && !side->problem.empty()) {
      out.problem = (side == before ? "the old file: " : "the new file: ") + side->problem;
      return;
    }
  }
  std::unordered_map<std::string, const BundleAssets::Asset*> old;
  if (before != nullptr) {
    for (const auto& asset : before->assets) old.emplace(asset.name, &asset);
  }
  if (after != nullptr) {
    for (const auto& asset : after->assets) {
      auto was = old.find(asset.name);
      if (was == old.end()) {
        out.added.push_back({asset.name, asset.type, -1, asset.bytes});
        continue;
      }
      const auto& previous = *was->second;
      if (previous.type != asset.type || previous.bytes != asset.bytes ||
          previous.sha256 != asset.sha256) {
        out.changed.push_back({asset.name, asset.type, previous.bytes, asset.bytes});
      }
      old.erase(was);
    }
  }
  if (before != nullptr) {
    for (const auto& asset : before->assets) {
      if (old.contains(asset.name))
        out.removed.push_back({asset.name, asset.type, asset.bytes, -1});
    }
  }
}

}  // namespace

AssetDiff DiffAssets(const CatalogueDiff& diff, const std::vector<BundleAssets>& older,
                     const std::vector<BundleAssets>& newer) {
  AssetDiff out;
  const Assets before = ByBundle(older);
  const Assets after = ByBundle(newer);
  auto find = [](const Assets& in, const std::string& name) -> const BundleAssets* {
    auto found = in.find(name);
    return found == in.end() ? nullptr : found->second;
  };
  for (const auto& group : diff.groups) {
    auto add = [&](const char* change, const std::vector<CatalogueDiff::Bundle>& bundles,
                   bool hasOld, bool hasNew) {
      for (const auto& bundle : bundles) {
        AssetDiff::Bundle record{.bundle = bundle.name, .group = group.name, .change = change};
        Compare(record, hasOld ? find(before, bundle.name) : nullptr,
                hasNew ? find(after, bundle.name) : nullptr);
        out.added += static_cast<int>(record.added.size());
        out.removed += static_cast<int>(record.removed.size());
        out.changed += static_cast<int>(record.changed.size());
        out.bundles.push_back(std::move(record));
      }
    };
    add("added", group.added, false, true);
    add("changed", group.changed, true, true);
    add("removed", group.removed, true, false);
  }
  return out;
}

}  // namespace qm::tools
