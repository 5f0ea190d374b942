// The base set: the bundles that a hot-fix directory must hold before start-up takes it (the two
// code bundles named by ids 10 and 11, and the bundles of the resource paths of ids 12 and 13),
// and the catalogue entries that make up a directory's base part (the code bundles, then the
// first group named by id 18). Written as functions of the constant-string texts, so that the
// package build checks a project against the very rule the launcher applies at start-up.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "hotfix/ace_ab_cfg.h"

namespace QuillmereMain::AceHotFix {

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

}  // namespace QuillmereMain::AceHotFix
