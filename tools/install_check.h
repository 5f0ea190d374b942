// What `quillmere verify DATA_DIR` finds: every bundle file of the current hot-fix directory's
// catalogue checked in full, in parallel (hotfix/bundle_check.h), and, while that directory does
// not hold its base part whole by the start's own rule, the base part of the last directory
// too, which a start uses meanwhile. Without a current catalogue that loads, the last directory
// alone is checked.
//
// A file of the base part that is absent is damage: no start can use the directory without it,
// so an unfinished current directory is never whole. Any other absent file of the current
// directory has not been downloaded yet, which the game's next download does; it is listed, not
// counted as damage. Repair removes the damaged files that are there, so that the next start
// (for the last directory's base part) or the game's next download (for the current
// directory's files) fetches them again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hotfix/bundle_check.h"

namespace qm::pack {
struct BuildSettings;
}

namespace qm::tools {

// Nothing to check against: no hot-fix directory, or no catalogue in it that loads.
class CannotCheckError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The last directory's base part, checked beside an unfinished current directory.
struct FallbackCheck {
  std::filesystem::path directory;
  std::int32_t hotVersion = 0;
  int files = 0;           // files read
  std::int64_t bytes = 0;  // their bytes
};

struct InstallCheck {
  std::filesystem::path directory;  // the hot-fix directory checked
  std::filesystem::path catalogueFile;
  std::string which;  // "current" or "last"
  std::int32_t hotVersion = 0;
  int files = 0;           // the files that were there and were read
  std::int64_t bytes = 0;  // their bytes
  // Damage found there is in `damaged` too.
  std::optional<FallbackCheck> fallback;
  std::vector<QuillmereMain::AceHotFix::internal::BundleDamage> damaged;
  std::vector<std::string> notDownloaded;  // absent files outside the base part
  // The base-set names the catalogue does not list: a start never takes such a directory.
  std::vector<std::string> notListed;
  // What else a person should know (an unfinished update, a catalogue a start refuses).
  std::vector<std::string> notes;
  // Filled by RepairInstall: the files it removed, and those it could not remove, with why.
  std::vector<std::string> removed;
  std::vector<std::string> notRemoved;

  bool whole() const { return damaged.empty() && notListed.empty(); }
};

// Checks the install under `dataDir` on `threads` threads. Throws CannotCheckError.
InstallCheck CheckInstall(const std::filesystem::path& dataDir,
                          const qm::pack::BuildSettings& settings, int threads);
// Removes every damaged file that is there, except one reached through a symbolic link to a
// directory under `dataDir`, which is listed in notRemoved instead.
void RepairInstall(InstallCheck& check, const std::filesystem::path& dataDir);

std::string FormatInstallCheck(const InstallCheck& check);
nlohmann::json InstallCheckJson(const InstallCheck& check);
// One damaged file for the JSON reports of verify and inspect.
nlohmann::json DamageJson(const QuillmereMain::AceHotFix::internal::BundleDamage& damage);

}  // namespace qm::tools
