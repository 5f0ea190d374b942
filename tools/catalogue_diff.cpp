/*
 * Compares two catalogues and renders the result as text or JSON. DiffCatalogues flattens both
 * through Entries, indexes the old one by bundle name and by md5, walks the new one to class its
 * bundles, then walks the old one again for the removed ones. Names decide how a bundle is classed
 * while md5s decide what is downloaded, so an added bundle can cost nothing. FormatDiff and
 * DiffJson read only the finished CatalogueDiff.
 */
#include "tools/catalogue_diff.h"

#include <fmt/format.h>

#include <map>
#include <set>
#include <unordered_map>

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
  // array() makes an empty list come out as [] where a default json value would be null.
  auto list = nlohmann::json::array();
  for (const auto& bundle : bundles) {
    list.push_back({{"name", bundle.name},
                    {"oldBytes", bundle.oldBytes},
                    {"newBytes", bundle.newBytes},
                    {"download", bundle.download},
                    {"patchBytes", bundle.patchBytes}});
  }
  return list;
}

}  // namespace

CatalogueDiff DiffCatalogues(const AceAbCfg& oldCatalogue, const AceAbCfg& newCatalogue,
                             const QuillmereMain::AceHotFix::PatchIndex* index) {
  CatalogueDiff diff;
  diff.oldVersion = oldCatalogue.hotVersion;
  diff.newVersion = newCatalogue.hotVersion;
  std::unordered_map<std::string, const AceAbInfo*> before;
  std::set<std::string> oldFiles;
  for (const auto& placed : Entries(oldCatalogue)) {
    // emplace keeps the first entry of a name, but the md5 of a repeated entry still counts as a
    // file the device holds.
    before.emplace(placed.entry->name, placed.entry);
    oldFiles.insert(placed.entry->md5);
  }
  // Seeding fixes the order of the groups and lists a group even when nothing in it changed.
  GroupNamed(diff, "codes");
  for (const auto& group : newCatalogue.groups) GroupNamed(diff, group.name);
  std::set<std::string> seen;
  std::set<std::string> fetched;
  for (const auto& placed : Entries(newCatalogue)) {
    const AceAbInfo& entry = *placed.entry;
    if (!seen.insert(entry.name).second) continue;
    diff.newBytes += entry.size;
    CatalogueDiff::Group& group = GroupNamed(diff, placed.group);
    CatalogueDiff::Bundle bundle{.name = entry.name, .newBytes = entry.size};
    auto was = before.find(entry.name);
    // The insert runs only for an md5 the old catalogue lacks, and fails for one already counted.
    // With "extra" and "extra_twin" both on a 500-byte file x1, the first adds 500 and the twin
    // adds nothing, its download left false.
    if (!oldFiles.contains(entry.md5) && fetched.insert(entry.md5).second) {
      bundle.download = true;
      ++group.downloadFiles;
      group.downloadBytes += entry.size;
      ++diff.downloadFiles;
      diff.downloadBytes += entry.size;
      // A patch is looked up only from the file that the old bundle of the same name had, so an
      // added bundle costs its whole size.
      const auto* patch = index != nullptr && was != before.end()
                              ? index->Find(was->second->md5, entry.md5)
                              : nullptr;
      if (patch != nullptr) {
        bundle.patchBytes = patch->size;
        ++diff.patchedFiles;
      }
      // This sum runs without an index too and then equals downloadBytes; patchIndex tells the two
      // writers whether to show it.
      diff.patchedDownloadBytes += patch != nullptr ? patch->size : entry.size;
    }
    // A bundle that moved to another group is still found by name, so it is classed under its new
    // group and not listed as added or removed.
    if (was == before.end()) {
      group.added.push_back(bundle);
    } else if (was->second->md5 != entry.md5 || (was->second->e == 1) != (entry.e == 1)) {
      bundle.oldBytes = was->second->size;
      group.changed.push_back(bundle);
    } else {
      ++group.unchanged;
    }
  }
  diff.patchIndex = index != nullptr;
  std::set<std::string> removedSeen;
  // Needs the finished seen set, so it must follow the walk over the new catalogue. A group only
  // the old catalogue has is appended at its first removed bundle.
  for (const auto& placed : Entries(oldCatalogue)) {
    const std::string& name = placed.entry->name;
    if (seen.contains(name) || !removedSeen.insert(name).second) continue;
    GroupNamed(diff, placed.group)
        .removed.push_back({.name = name, .oldBytes = placed.entry->size});
  }
  return diff;
}

std::string FormatDiff(const CatalogueDiff& diff) {
  std::string out = fmt::format("hot-fix version {} -> {}\n", diff.oldVersion, diff.newVersion);
  out += fmt::format("{:<20} {:>6} {:>8} {:>8} {:>10} {:>16}\n", "group", "added", "removed",
                     "changed", "unchanged", "download");
  for (const auto& group : diff.groups) {
    out += fmt::format("{:<20} {:>6} {:>8} {:>8} {:>10} {:>16}\n", group.name, group.added.size(),
                       group.removed.size(), group.changed.size(), group.unchanged,
                       fmt::format("{} in {}", ByteSize(group.downloadBytes), group.downloadFiles));
  }
  auto list = [&](const char* what, const std::string& groupName,
                  const std::vector<CatalogueDiff::Bundle>& bundles) {
    for (const auto& bundle : bundles) {
      // Zero marks the side a bundle is absent from, so added and removed bundles show one size
      // and changed ones both.
      std::string sizes = bundle.oldBytes == 0 ? ByteSize(bundle.newBytes)
                          : bundle.newBytes == 0
                              ? ByteSize(bundle.oldBytes)
                              : ByteSize(bundle.oldBytes) + " -> " + ByteSize(bundle.newBytes);
      out += fmt::format("  {} {} ({}): {}\n", what, bundle.name, groupName, sizes);
    }
  };
  for (const auto& group : diff.groups) {
    list("added", group.name, group.added);
    list("changed", group.name, group.changed);
    list("removed", group.name, group.removed);
  }
  // For example, 560 of 1197 bytes prints as 47%; the check on newBytes avoids dividing by zero
  // for an empty new catalogue.
  out += fmt::format(
      "a player on version {} downloads {} files, {} ({:.0f}% of version {}'s {}), to reach "
      "version {}\n",
      diff.oldVersion, diff.downloadFiles, ByteSize(diff.downloadBytes),
      diff.newBytes > 0
          ? 100.0 * static_cast<double>(diff.downloadBytes) / static_cast<double>(diff.newBytes)
          : 0.0,
      diff.newVersion, ByteSize(diff.newBytes), diff.newVersion);
  if (diff.patchIndex) {
    out += fmt::format("with the {} patches offered: {} (saving {})\n", diff.patchedFiles,
                       ByteSize(diff.patchedDownloadBytes),
                       ByteSize(diff.downloadBytes - diff.patchedDownloadBytes));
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
                      {"downloadBytes", group.downloadBytes}});
  }
  // Without an index patchedDownloadBytes is null, so a reader can't mistake the whole-file total
  // for a patched one.
  return {{"oldVersion", diff.oldVersion},
          {"newVersion", diff.newVersion},
          {"groups", groups},
          {"downloadFiles", diff.downloadFiles},
          {"downloadBytes", diff.downloadBytes},
          {"newBytes", diff.newBytes},
          {"patchedFiles", diff.patchedFiles},
          {"patchedDownloadBytes",
           diff.patchIndex ? nlohmann::json(diff.patchedDownloadBytes) : nlohmann::json()}};
}

}  // namespace qm::tools
