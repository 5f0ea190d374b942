// The base set: the bundles that a hot-fix directory must hold before start-up takes it (the two
// code bundles named by ids 10 and 11, and the bundles of the resource paths of ids 12 and 13),
// and the catalogue entries that make up a directory's base part (the code bundles, then the
// first group named by id 18). Written as functions of the constant-string texts, so that the
// package build checks a project against the very rule the launcher applies at start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "catalogue/ace_ab_cfg.h"

namespace QuillmereMain::AceHotFix::internal {

// The text of a constant-string id (QuillmereMainApp::GetString, or a build settings' table).
using TextOfId = std::function<std::string(std::int32_t id)>;

// Ids of the base set's code bundle names, and of the resource paths whose bundles it needs.
inline constexpr std::int32_t kBaseCodeNameIds[] = {10, 11};
inline constexpr std::int32_t kBaseResourcePathIds[] = {12, 13};

// The registry name of a base-set resource path: `sign` becomes `signAdd`, then `signLine`
// becomes `sign`, then lower case ("resources/fonts" -> "resources_fonts").
std::string BaseAbResName(const std::string& res, const std::string& sign,
                          const std::string& signAdd, const std::string& signLine);
// The same with the signs of ids 14, 15 and 16.
std::string BaseAbResName(const std::string& res, const TextOfId& text);

// Every name the base set requires, code bundles first.
std::vector<std::string> BaseSetNames(const TextOfId& text);

// Calls `each(entry)` for the entries of a catalogue's base part: its code entries, then those
// of the first group named `baseGroup`.
template <class Each>
void ForEachBasePartEntry(const AceAbCfg& cfg, const std::string& baseGroup, Each each) {
  for (const auto& entry : cfg.codes) each(entry);
  for (const auto& group : cfg.groups) {
    if (group.name == baseGroup) {
      for (const auto& entry : group.reses) each(entry);
      break;  // only the first group of that name counts
    }
  }
}

// One thing that keeps a directory from holding a catalogue's base part.
struct BasePartGap {
  enum class Kind {
    Missing,     // the entry's file is not a regular file in the directory
    WrongSize,   // the file's size is not its entry's (one stat, no read)
    NotListed,   // a base-set name that neither codes nor the base group lists
    Link,        // the entry's file is a symbolic link, which no start follows
    BadVersion,  // the catalogue's hot-fix version is negative, which no start can report
  };
  Kind kind = Kind::Missing;
  std::string name;           // the entry's name, or the base-set name not listed
  std::string file;           // the file's name in the directory (not for NotListed)
  std::uint64_t size = 0;     // WrongSize: the file's size
  std::int64_t expected = 0;  // WrongSize: its entry's size; BadVersion: the version

  // "\"name\" (file) is missing", "... had the wrong size", "\"name\" is not listed in ...",
  // "the hot-fix version -3 is negative".
  std::string Text() const;
};

// What keeps any directory from holding a start of `cfg`, whatever files it holds: a negative
// hot-fix version, then the base-set names that neither its codes nor its base group list. Empty
// when a start can take the catalogue once its files are there. The updater refuses a fetched
// catalogue by it before adopting anything, as start-up refuses one through FindBasePartGaps.
std::vector<BasePartGap> FindCatalogueGaps(const AceAbCfg& cfg,
                                           const std::vector<std::string>& baseSet,
                                           const std::string& baseGroup);

// What keeps `dir` from holding the base part of `cfg` for the base set `baseSet`: the entries of
// the base part (ForEachBasePartEntry with `baseGroup`) in order, then FindCatalogueGaps; empty
// when the part is complete. One stat per entry; nothing is read or changed. Start-up uses it to
// choose its directories, and `quillmere verify` to find the one a start would use.
std::vector<BasePartGap> FindBasePartGaps(const AceAbCfg& cfg, const std::filesystem::path& dir,
                                          const std::vector<std::string>& baseSet,
                                          const std::string& baseGroup,
                                          const std::string& bundleExt);

}  // namespace QuillmereMain::AceHotFix::internal
