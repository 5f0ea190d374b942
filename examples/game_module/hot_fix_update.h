// The example game's hot-fix update, run as a stepped task: it points the resource manager at
// the remote root, fetches the remote catalogue into the current hot-fix directory, adopts it
// (the registry then names the new version's bundles, and its missing list those whose files
// are not local yet), and fetches every group with missing bundles with an AceDownload job,
// showing bytes, total and speed while it runs.
//
// The remote root comes from the environment variable QUILLMERE_REMOTE_ROOT (a real game keeps
// it in its own configuration). Bundles that ship in the package are copied from there; the
// rest come from the remote root.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/task.h"

namespace example_game {

inline constexpr const char* kRemoteRootVariable = "QUILLMERE_REMOTE_ROOT";

struct UpdateReport {
  std::int32_t versionBefore = -1;
  std::int32_t remoteVersion = -1;  // -1 while no remote catalogue has been adopted
  int files = 0;                    // files the download set out to fetch
  int arrived = 0;
  std::int64_t bytes = 0;
  bool complete = false;  // every bundle of the adopted version is local
};

// The remote root from the environment, ending in '/', or nothing when the variable is unset.
std::optional<std::string> RemoteRootFromEnvironment();

// The update as a stepped task; `report` must outlive it.
engine::Task UpdateFromRemoteRoot(std::string root, UpdateReport* report);

}  // namespace example_game
