// The example game's hot-fix update, in the library's two steps (HotFixUpdater): the check says
// what the update is and what it costs per group, the game asks the player (yes by itself where
// there is no terminal to ask, and never for a required update), and the download follows with a
// progress bar. The library does the work (catalogue check, adoption, downloads with mirror
// fallback, clean-up); the game decides where its remote roots are, how the size and progress are
// shown and what it tells the player afterwards.
//
// The remote roots come from the environment variable QUILLMERE_REMOTE_ROOT, a comma-separated
// list tried in order (a real game keeps them in its own configuration).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/task.h"

namespace example_game {

inline constexpr const char* kRemoteRootVariable = "QUILLMERE_REMOTE_ROOT";

struct UpdateReport {
  std::int32_t versionBefore = -1;
  std::int32_t remoteVersion = -1;  // -1 while no remote catalogue has been adopted
  int files = 0;                    // files the download set out to fetch from a root
  int arrived = 0;                  // of those, the files fetched (whole or as patches)
  std::int64_t bytes = 0;           // what they cost: patch sizes for patched files
  int copied = 0;                   // files copied from the package, which cost no network
  std::int64_t copiedBytes = 0;
  bool complete = false;  // every bundle of the adopted version is local
};

// The remote roots from the environment, each ending in '/'; empty when the variable is unset.
std::vector<std::string> RemoteRootsFromEnvironment();

// The update as a stepped task; `report` must outlive it.
engine::Task UpdateFromRemoteRoots(std::vector<std::string> roots, UpdateReport* report);

}  // namespace example_game
