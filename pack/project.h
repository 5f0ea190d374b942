// Project folders: the project file (quillmere-project.json, see docs/project-format.md) and
// the asset folders it names, read into a PackageSource.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/package_source.h"

namespace qm::pack {

inline constexpr const char* kProjectFileName = "quillmere-project.json";
// The largest asset a project may hold (2 GiB): the player reads an asset in one piece.
inline constexpr std::uintmax_t kMaxAssetBytes = std::uintmax_t{1} << 31;

// What is wrong with a project: one line per problem, each naming the file, the place (a JSON
// pointer, or line and column for text that is not JSON) and what is wrong.
class ProjectError : public std::runtime_error {
 public:
  explicit ProjectError(std::vector<std::string> problems);
  const std::vector<std::string>& problems() const { return problems_; }

 private:
  std::vector<std::string> problems_;
};

struct ProjectOptions {
  // Replaces the module file of every code bundle that names one.
  std::optional<std::filesystem::path> module;
  // Replaces the project file's hotVersion (for a later hot-fix version's remote root).
  std::optional<std::int32_t> hotVersion;
  // Replaces the project file's minVersion: installed versions below it must update first.
  std::optional<std::int32_t> minVersion;
};

struct Project {
  PackageSource source;
  // The build settings file the project names (relative to the project folder), if any.
  std::optional<std::filesystem::path> settingsFile;
  std::filesystem::path file;  // the project file
  // Where things were given, for messages: the JSON pointer of each bundle's entry (first of a
  // name), of each group (in order), and of the hot-fix version ("--hot-version" when the option
  // gave it); the module file of each code bundle that has one.
  std::map<std::string, std::string> bundlePointers;
  std::vector<std::string> groupPointers;
  std::string hotVersionSource;
  std::map<std::string, std::filesystem::path> moduleFiles;
  // What ReadProject found wrong, one line each as ProjectError gives them; what could not be
  // read is left out of `source`.
  std::vector<std::string> problems;
};

// Reads `projectDir`/quillmere-project.json and every asset folder it names. Throws ProjectError
// naming the file, the place and the problem: a missing project file or one that is not JSON
// (with line and column), an unknown member (with a suggestion), a member of the wrong type, a
// folder or module file that is missing, a folder holding a subfolder, a file that is not a
// regular file, a file name that is not UTF-8 or an asset larger than kMaxAssetBytes.
Project LoadProject(const std::filesystem::path& projectDir, const ProjectOptions& options = {});
// The same reading, with the problems that leave the rest readable kept in Project::problems
// instead of thrown, so that CheckProject can add its own and a run names them all. A project
// file that is missing, not JSON or not an object still throws ProjectError.
Project ReadProject(const std::filesystem::path& projectDir, const ProjectOptions& options = {});

}  // namespace qm::pack
