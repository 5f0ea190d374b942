// StaleBundles: removes from the hot-fix directories the bundle files that no catalogue in use
// refers to any more, so that v1 -> v2 -> v3 does not keep every old bundle on the device.
//
// Kept: every bundle file named by the current catalogue (the current hot-fix directory's), and,
// until the current catalogue is complete and a start of this process has built its registry
// from that very file (StartedFromCurrent), every bundle file named by the last complete
// catalogue (the last hot-fix directory's), which the launcher falls back to. A file of either
// is kept in both directories. Removed: the other regular files directly inside the two
// directories whose name is a plain stem followed by the bundle extension, and the kept partial
// downloads of such names (engine/kept_partial.h) with their records. Never touched: catalogues
// and files beside them (validators, signatures), other transfer temporaries, anything not named
// like a bundle, subdirectories, links, and anything outside the two directories. With no decodable
// current or last catalogue nothing is removed. Main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace QuillmereMain::AceHotFix::internal {

// A catalogue in a hot-fix directory that does not decode: what it refers to is unknown, so the
// clean-up removes nothing.
class StaleBundleCleanUpRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct StaleBundleReport {
  std::vector<std::filesystem::path> removed;
  // The space the removal frees: a file that both directories name (a hard link) counts once,
  // with its last name, and not at all while a name that stays keeps it.
  std::int64_t bytes = 0;
};

class StaleBundles {
 public:
  // What Remove would remove, without removing it.
  static StaleBundleReport Find();
  // Removes the stale bundle files; a file that cannot be removed stays and is not reported.
  // Throws StaleBundleCleanUpRefused as above.
  static StaleBundleReport Remove();
  // Start-up calls it once it has built the registry from the current directory's catalogue:
  // that file, as it is now, has been started once. A catalogue that replaces it has not.
  static void StartedFromCurrent();
  // Files and bytes removed by Remove in this process so far (for the tool's summary).
  static const StaleBundleReport& FreedInThisProcess();
};

}  // namespace QuillmereMain::AceHotFix::internal
