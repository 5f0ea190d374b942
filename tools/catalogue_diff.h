// What `quillmere diff OLD NEW` and the report page say about an update: the bundles that one
// catalogue adds, removes and changes against another, per group (code bundles as the group
// "codes"), in files and bytes, and how a player whose device holds every file of OLD reaches
// NEW, by the transfer rule of hotfix/transfer_plan.h: each file of NEW is counted once (by its
// name: md5 and bundle extension); one that OLD's package ships is copied from there, one OLD has
// is already local, and the rest are fetched, as the patch NEW's index offers from OLD's file of
// the same bundle where there is one, else whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/patch_index.h"
#include "hotfix/transfer_plan.h"

namespace qm::pack {
struct BuildSettings;
}

namespace qm::tools {

struct CatalogueDiff {
  struct Bundle {
    std::string name;
    std::int64_t oldBytes = 0;     // 0 for an added bundle
    std::int64_t newBytes = 0;     // 0 for a removed bundle
    bool download = false;         // its file in NEW is one OLD does not have: it is fetched
    bool fromPackage = false;      // its file is copied from OLD's package
    std::int64_t patchBytes = -1;  // the patch from OLD's file the index offers; -1 for none
  };
  struct Group {
    std::string name;
    std::vector<Bundle> added, removed, changed;
    int unchanged = 0;
    int downloadFiles = 0;           // files fetched, as transfers.Network().files
    std::int64_t downloadBytes = 0;  // their whole sizes
    QuillmereMain::AceHotFix::TransferCount transfers;
  };
  std::int32_t oldVersion = 0;
  std::int32_t newVersion = 0;
  std::vector<Group> groups;  // NEW's groups in order, then groups only OLD has
  // Every file of NEW that is copied or fetched, by the way it comes: the figures below are
  // this plan's counts.
  QuillmereMain::AceHotFix::TransferPlan plan;
  bool oldPackage = false;         // OLD is a package, whose files are copied rather than fetched
  int downloadFiles = 0;           // files fetched
  std::int64_t downloadBytes = 0;  // their whole sizes
  std::int64_t newBytes = 0;       // every bundle of NEW, for scale
  // With a patch index: the same download where patches stand in for the files they bring.
  bool patchIndex = false;
  int patchedFiles = 0;
  std::int64_t patchedDownloadBytes = 0;
};

// Whether OLD's package ships the file of this stem (md5).
using PackageHolds = std::function<bool(const std::string& md5)>;

// A bundle is identified by its name; it changed when its md5 or its encryption flag differ.
// `index`, NEW's patch index when it has one, prices changed files at their patch's size;
// `package`, where OLD is a package, says which files are copied from it.
CatalogueDiff DiffCatalogues(const QuillmereMain::AceHotFix::AceAbCfg& oldCatalogue,
                             const QuillmereMain::AceHotFix::AceAbCfg& newCatalogue,
                             const QuillmereMain::AceHotFix::PatchIndex* index = nullptr,
                             const PackageHolds& package = {});

// The diff of two locations (packages or remote roots) as `diff` and the report page take them:
// the catalogues by the names of `settings`, NEW's patch index beside its catalogue (one that
// does not decode is said in `warnings` and prices nothing), and OLD's package files where OLD
// is a package. Throws CommandError when a catalogue is not found.
CatalogueDiff DiffLocations(const std::filesystem::path& oldLocation,
                            const std::filesystem::path& newLocation,
                            const qm::pack::BuildSettings& settings,
                            std::vector<std::string>& warnings);
std::string FormatDiff(const CatalogueDiff& diff);
nlohmann::json DiffJson(const CatalogueDiff& diff);

}  // namespace qm::tools
