// What `quillmere diff OLD NEW` reports: the bundles that one catalogue adds, removes and
// changes against another, per group (code bundles as the group "codes"), in files and bytes,
// and what a player whose device holds every file of OLD downloads to reach NEW: the files of
// NEW whose name (md5 and bundle extension) OLD does not have, each counted once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/patch_index.h"

namespace qm::tools {

struct CatalogueDiff {
  struct Bundle {
    std::string name;
    std::int64_t oldBytes = 0;     // 0 for an added bundle
    std::int64_t newBytes = 0;     // 0 for a removed bundle
    bool download = false;         // its file in NEW is one OLD does not have
    std::int64_t patchBytes = -1;  // the patch from OLD's file the index offers; -1 for none
  };
  struct Group {
    std::string name;
    std::vector<Bundle> added, removed, changed;
    int unchanged = 0;
    int downloadFiles = 0;
    std::int64_t downloadBytes = 0;
  };
  std::int32_t oldVersion = 0;
  std::int32_t newVersion = 0;
  std::vector<Group> groups;  // NEW's groups in order, then groups only OLD has
  int downloadFiles = 0;
  std::int64_t downloadBytes = 0;
  std::int64_t newBytes = 0;  // every bundle of NEW, for scale
  // With a patch index: the same download where patches stand in for the files they bring.
  bool patchIndex = false;
  int patchedFiles = 0;
  std::int64_t patchedDownloadBytes = 0;
};

// A bundle is identified by its name; it changed when its md5 or its encryption flag differ.
// `index`, NEW's patch index when it has one, prices changed files at their patch's size.
CatalogueDiff DiffCatalogues(const QuillmereMain::AceHotFix::AceAbCfg& oldCatalogue,
                             const QuillmereMain::AceHotFix::AceAbCfg& newCatalogue,
                             const QuillmereMain::AceHotFix::PatchIndex* index = nullptr);
std::string FormatDiff(const CatalogueDiff& diff);
nlohmann::json DiffJson(const CatalogueDiff& diff);

}  // namespace qm::tools
