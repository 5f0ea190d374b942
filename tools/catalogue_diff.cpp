#include "tools/catalogue_diff.h"

#include <fmt/format.h>

#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "pack/build_settings.h"
#include "tools/catalogue_report.h"

namespace qm::tools {

using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbInfo;

namespace {

// The pointer borrows from the catalogue given to Entries, which must outlive the list with its
// vectors unchanged.
struct Placed {
  const AceAbInfo* entry = nullptr;
  std::string group;
};

// Every entry of a catalogue by name, in catalogue order (the first of a name wins, as FindAb).
std::vector<Placed> Entries(const AceAbCfg& catalogue) {
  // Repeated names stay in this list; DiffCatalogues drops the later ones through emplace and its
  // seen sets.
  std::vector<Placed> entries;
  for (const auto& entry : catalogue.codes) entries.push_back({&entry, "codes"});
  for (const auto& group : catalogue.groups) {
    for (const auto& entry : group.reses) entries.push_back({&entry, group.name});
  }
  return entries;
}

// Finds the group or appends it. The reference points into diff.groups, and a later call that
// appends can move the groups, so it must not be held across calls.
CatalogueDiff::Group& GroupNamed(CatalogueDiff& diff, const std::string& name) {
  for (auto& group : diff.groups) {
    if (group.name == name) return group;
  }
  diff.groups.push_back({.name = name});
  return diff.groups.back();
}

nlohmann::json BundlesJson(const std::vector<CatalogueDiff::Bundle>& bundles) {
  auto list = nlohmann::json::array();
  for (const auto& bundle : bundles) {
    list.push_back({{"name", bundle.name},
                    {"oldBytes", bundle.oldBytes},
                    {"newBytes", bundle.newBytes},
                    {"download", bundle.download},
                    {"fromPackage", bundle.fromPackage},
                    {"patchBytes", bundle.patchBytes}});
  }
  return list;
}

}  // namespace

CatalogueDiff DiffCatalogues(const AceAbCfg& oldCatalogue, const AceAbCfg& newCatalogue,
                             const QuillmereMain::AceHotFix::PatchIndex* index,
                             const PackageHolds& package) {
  CatalogueDiff diff;
  diff.oldVersion = oldCatalogue.hotVersion;
  diff.newVersion = newCatalogue.hotVersion;
  diff.oldPackage = static_cast<bool>(package);
  std::unordered_map<std::string, const AceAbInfo*> before;
  std::set<std::string> oldFiles;
  for (const auto& placed : Entries(oldCatalogue)) {
    before.emplace(placed.entry->name, placed.entry);
    oldFiles.insert(placed.entry->md5);
  }
  GroupNamed(diff, "codes");
  for (const auto& group : newCatalogue.groups) GroupNamed(diff, group.name);
  std::set<std::string> seen;
  std::set<std::string> planned;  // files of NEW already in the plan, each counted once
  for (const auto& placed : Entries(newCatalogue)) {
    const AceAbInfo& entry = *placed.entry;
    if (!seen.insert(entry.name).second) continue;
    diff.newBytes += entry.size;
    CatalogueDiff::Group& group = GroupNamed(diff, placed.group);
    CatalogueDiff::Bundle bundle{.name = entry.name, .newBytes = entry.size};
    auto was = before.find(entry.name);
    bool inPackage = package && package(entry.md5);
    bool needed = inPackage || !oldFiles.contains(entry.md5);
    if (needed && planned.insert(entry.md5).second) {
      const auto* patch = index != nullptr && was != before.end() && !inPackage
                              ? index->Find(was->second->md5, entry.md5)
                              : nullptr;
      std::optional<std::int64_t> patchBytes;
      if (patch != nullptr) patchBytes = patch->size;
      diff.plan.Add(entry.name, placed.group, entry.md5, entry.size, inPackage, patchBytes);
      const auto& file = diff.plan.files.back();
      group.transfers.Add(file.way, file.bytes, file.wholeBytes);
      bundle.fromPackage = inPackage;
      bundle.download = !inPackage;
      if (patch != nullptr) bundle.patchBytes = patch->size;
    }
    if (was == before.end()) {
      group.added.push_back(bundle);
    } else if (was->second->md5 != entry.md5 || (was->second->e == 1) != (entry.e == 1)) {
      bundle.oldBytes = was->second->size;
      group.changed.push_back(bundle);
    } else {
      ++group.unchanged;
    }
  }
  for (auto& group : diff.groups) {
    group.downloadFiles = group.transfers.Network().files;
    group.downloadBytes = group.transfers.Network().wholeBytes;
  }
  const auto network = diff.plan.count.Network();
  diff.downloadFiles = network.files;
  diff.downloadBytes = network.wholeBytes;
  diff.patchIndex = index != nullptr;
  diff.patchedFiles = diff.plan.count.patch.files;
  diff.patchedDownloadBytes = network.bytes;
  std::set<std::string> removedSeen;
  for (const auto& placed : Entries(oldCatalogue)) {
    const std::string& name = placed.entry->name;
    if (seen.contains(name) || !removedSeen.insert(name).second) continue;
    GroupNamed(diff, placed.group)
        .removed.push_back({.name = name, .oldBytes = placed.entry->size});
  }
  return diff;
}

CatalogueDiff DiffLocations(const std::filesystem::path& oldLocation,
                            const std::filesystem::path& newLocation,
                            const pack::BuildSettings& settings,
                            std::vector<std::string>& warnings) {
  const auto& names = settings.texts["names"];
  const std::string catalogueName = names["8"].get<std::string>();
  const std::string bundleExt = names["2"].get<std::string>();
  std::filesystem::path oldFile;
  std::filesystem::path newFile;
  auto oldCatalogue = LoadCatalogueAt(oldLocation, catalogueName, oldFile);
  auto newCatalogue = LoadCatalogueAt(newLocation, catalogueName, newFile);
  // The patch index beside NEW's catalogue, when the settings name one and it decodes.
  std::optional<QuillmereMain::AceHotFix::PatchIndex> index;
  if (names.contains("112") && names["112"].is_string()) {
    try {
      index = QuillmereMain::AceHotFix::PatchIndex::Load(newFile.parent_path() /
                                                         names["112"].get<std::string>());
    } catch (const std::exception& error) {
      warnings.push_back("the patch index beside " + newFile.string() +
                         " does not decode: " + error.what());
    }
  }
  // A package keeps its catalogue in streaming/, beside the files it ships; a player copies
  // those, while a remote root's files are what a player on OLD already fetched.
  PackageHolds package;
  if (IsPackageCatalogue(oldLocation, oldFile)) {
    package = [dir = oldFile.parent_path(), bundleExt](const std::string& md5) {
      std::error_code ignored;
      return std::filesystem::is_regular_file(dir / (md5 + bundleExt), ignored);
    };
  }
  return DiffCatalogues(oldCatalogue, newCatalogue, index ? &*index : nullptr, package);
}

std::string FormatDiff(const CatalogueDiff& diff) {
  std::string out = fmt::format("hot-fix version {} -> {}\n", diff.oldVersion, diff.newVersion);
  out += fmt::format("{:<20} {:>6} {:>8} {:>8} {:>10} {:>16}{}\n", "group", "added", "removed",
                     "changed", "unchanged", "download",
                     diff.oldPackage ? fmt::format(" {:>16}", "from package") : "");
  auto cell = [](const QuillmereMain::AceHotFix::TransferTally& tally) {
    return fmt::format("{} in {}", ByteSize(tally.bytes), tally.files);
  };
  for (const auto& group : diff.groups) {
    out +=
        fmt::format("{:<20} {:>6} {:>8} {:>8} {:>10} {:>16}{}\n", group.name, group.added.size(),
                    group.removed.size(), group.changed.size(), group.unchanged,
                    cell(group.transfers.Network()),
                    diff.oldPackage ? fmt::format(" {:>16}", cell(group.transfers.package)) : "");
  }
  auto list = [&](const char* what, const std::string& groupName,
                  const std::vector<CatalogueDiff::Bundle>& bundles) {
    for (const auto& bundle : bundles) {
      std::string sizes = bundle.oldBytes == 0 ? ByteSize(bundle.newBytes)
                          : bundle.newBytes == 0
                              ? ByteSize(bundle.oldBytes)
                              : ByteSize(bundle.oldBytes) + " -> " + ByteSize(bundle.newBytes);
      if (bundle.patchBytes >= 0) sizes += ", as a patch of " + ByteSize(bundle.patchBytes);
      out += fmt::format("  {} {} ({}): {}\n", what, bundle.name, groupName, sizes);
    }
  };
  for (const auto& group : diff.groups) {
    list("added", group.name, group.added);
    list("changed", group.name, group.changed);
    list("removed", group.name, group.removed);
  }
  const auto& count = diff.plan.count;
  const auto network = count.Network();
  out += fmt::format(
      "a player on version {} downloads {} files, {} ({:.0f}% of version {}'s {}), to reach "
      "version {}\n",
      diff.oldVersion, network.files, ByteSize(network.bytes),
      diff.newBytes > 0
          ? 100.0 * static_cast<double>(network.bytes) / static_cast<double>(diff.newBytes)
          : 0.0,
      diff.newVersion, ByteSize(diff.newBytes), diff.newVersion);
  if (diff.patchIndex) {
    out += fmt::format("  {} of them as patches offered: {} in place of {} (saving {})\n",
                       count.patch.files, ByteSize(count.patch.bytes),
                       ByteSize(count.patch.wholeBytes), ByteSize(count.SavedBytes()));
  }
  if (diff.oldPackage) {
    out += fmt::format("  and a fresh install copies {} files, {}, from the package (no network)\n",
                       count.package.files, ByteSize(count.package.bytes));
  }
  return out;
}

nlohmann::json DiffJson(const CatalogueDiff& diff) {
  auto groups = nlohmann::json::array();
  for (const auto& group : diff.groups) {
    groups.push_back({{"name", group.name},
                      {"added", BundlesJson(group.added)},
                      {"removed", BundlesJson(group.removed)},
                      {"changed", BundlesJson(group.changed)},
                      {"unchanged", group.unchanged},
                      {"downloadFiles", group.downloadFiles},
                      {"downloadBytes", group.downloadBytes},
                      {"transfers", TransferCountJson(group.transfers)}});
  }
  return {{"oldVersion", diff.oldVersion},
          {"newVersion", diff.newVersion},
          {"groups", groups},
          {"downloadFiles", diff.downloadFiles},
          {"downloadBytes", diff.downloadBytes},
          {"newBytes", diff.newBytes},
          {"patchedFiles", diff.patchedFiles},
          {"patchedDownloadBytes",
           diff.patchIndex ? nlohmann::json(diff.patchedDownloadBytes) : nlohmann::json()},
          {"oldPackage", diff.oldPackage},
          {"transfers", TransferCountJson(diff.plan.count)}};
}

}  // namespace qm::tools
