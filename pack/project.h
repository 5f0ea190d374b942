// Project folders: the project file (quillmere-project.json, see docs/project-format.md) and
// the asset folders it names, read into a PackageSource.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "pack/package_source.h"

namespace qm::pack {

inline constexpr const char* kProjectFileName = "quillmere-project.json";

struct ProjectOptions {
  // Replaces the module file of every code bundle that names one.
  std::optional<std::filesystem::path> module;
  // Replaces the project file's hotVersion (for a later hot-fix version's remote root).
  std::optional<std::int32_t> hotVersion;
};

struct Project {
  PackageSource source;
  // The build settings file the project names (relative to the project folder), if any.
  std::optional<std::filesystem::path> settingsFile;
};

// Reads `projectDir`/quillmere-project.json and every asset folder it names. Throws
// std::runtime_error naming the file and the problem: a missing or malformed project file, a
// member of the wrong type, a folder or module file that is missing, a folder holding a
// subfolder, or an asset or bundle name that is not allowed.
Project LoadProject(const std::filesystem::path& projectDir, const ProjectOptions& options = {});

}  // namespace qm::pack
