// What `quillmere inspect` reports about a package, a hot-fix directory or a remote root: the
// catalogue's version, its groups with bundle counts and sizes, the encrypted share, the bundles
// whose files are missing beside it or damaged (of the wrong size; with digests asked for, also
// of the wrong content), and the dependency graph as Graphviz DOT. A group none of whose files
// is here (a group the game downloads, beside a package) is summed up in one line; for a package,
// the files it ships (copied by a player, no network) and those a remote root must serve are
// counted apart.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/ace_ab_cfg.h"
#include "hotfix/bundle_check.h"
#include "hotfix/transfer_plan.h"

namespace qm::tools {

struct CatalogueReport {
  struct Group {
    std::string name;
    int bundles = 0;
    std::int64_t bytes = 0;
    std::vector<std::string> missing;  // the group's bundle names whose files are not here
    std::int64_t missingBytes = 0;     // their catalogue sizes
  };
  std::filesystem::path catalogueFile;
  // The catalogue is a package's: the files here are copies a player makes without the network,
  // and those missing come from a remote root.
  bool package = false;
  std::int32_t hotVersion = 0;
  std::string platform;
  std::vector<Group> groups;  // the code bundles first, as the group "codes"
  int bundles = 0;
  int encryptedBundles = 0;
  std::int64_t bytes = 0;
  std::int64_t encryptedBytes = 0;
  std::vector<std::string> missing;  // bundle names whose files are not beside the catalogue
  // Files that are there but not whole: of the wrong size, unreadable, and with contentsChecked
  // also of the wrong digest.
  std::vector<QuillmereMain::AceHotFix::internal::BundleDamage> damaged;
  bool contentsChecked = false;

  // The patch index beside the catalogue, when one was asked for.
  struct Patches {
    bool indexPresent = false;
    std::string indexError;  // why the index does not decode; empty when it does
    int patches = 0;         // patches to bundles of this catalogue
    int oldStems = 0;        // distinct old files they start from
    std::int64_t patchBytes = 0;
    std::int64_t wholeBytes = 0;            // the sizes of the files those patches bring
    std::vector<std::string> missingFiles;  // patch files not beside the index
  };
  std::optional<Patches> patches;
};

// Reads the catalogue of `location`: a package (its streaming/ folder), or a folder holding the
// catalogue itself. `catalogueName` and `bundleExt` are the catalogue's file name and the bundle
// extension of the build settings. Throws CommandError when no catalogue is found, and the
// catalogue's error when it does not decode.
QuillmereMain::AceHotFix::AceAbCfg LoadCatalogueAt(const std::filesystem::path& location,
                                                   const std::string& catalogueName,
                                                   std::filesystem::path& catalogueFile);

// Whether `catalogueFile`, found at `location` by LoadCatalogueAt, is a package's: it lies in the
// package's streaming/ folder.
bool IsPackageCatalogue(const std::filesystem::path& location,
                        const std::filesystem::path& catalogueFile);

// With `patchIndexName` (the index file's name), the report also sums up the patches the index
// beside the catalogue offers: what they cost against the whole files they bring. Every file's
// size is checked (one stat each); with `checkDigests` its content too, read on `threads` threads.
CatalogueReport MakeReport(const QuillmereMain::AceHotFix::AceAbCfg& catalogue,
                           const std::filesystem::path& catalogueFile, const std::string& bundleExt,
                           const std::string& patchIndexName = {}, bool checkDigests = false,
                           int threads = 1);
std::string FormatReport(const CatalogueReport& report);
// The same facts for `inspect --json`.
nlohmann::json ReportJson(const CatalogueReport& report);
// For a package's report: its files as package copies, and those missing as whole files from a
// remote root (which patches may yet make smaller); nothing for another report.
QuillmereMain::AceHotFix::TransferCount PackageTransfers(const CatalogueReport& report);
// {"package", "patch", "whole", "network"}, each {"files", "bytes", "wholeBytes"}: the split of
// a transfer figure that `diff --json` and `inspect --json` share.
nlohmann::json TransferCountJson(const QuillmereMain::AceHotFix::TransferCount& count);
// "812 B", "12.3 KiB", "4.0 MiB".
std::string ByteSize(std::int64_t bytes);
// Nodes are bundles (code bundles boxed, one cluster per group); an edge points from a bundle
// to each bundle it depends on directly.
std::string DependencyGraphDot(const QuillmereMain::AceHotFix::AceAbCfg& catalogue);

}  // namespace qm::tools
