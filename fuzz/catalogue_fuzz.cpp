// The bundle catalogue reader on arbitrary file text: a catalogue or nothing or CatalogueError.
// A catalogue that loads names only plain file stems, finds each of its entries by name, and
// reads back unchanged from the file text the package build would write for it.
#include <cstdint>
#include <string_view>

#include "hotfix/ace_ab_cfg.h"

using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbInfo;
using QuillmereMain::AceHotFix::CatalogueError;

namespace {

void CheckEntry(const AceAbCfg& cfg, const AceAbInfo& entry) {
  if (!QuillmereMain::AceHotFix::IsPlainFileStem(entry.md5)) __builtin_trap();
  const AceAbInfo* found = cfg.FindAb(entry.name);
  if (found == nullptr || found->name != entry.name) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<AceAbCfg> cfg;
  try {
    cfg = AceAbCfg::Parse(text);
  } catch (const CatalogueError&) {
    return 0;
  }
  if (!cfg) return 0;
  for (const auto& entry : cfg->codes) CheckEntry(*cfg, entry);
  for (const auto& group : cfg->groups) {
    for (const auto& entry : group.reses) CheckEntry(*cfg, entry);
  }
  std::optional<AceAbCfg> again = AceAbCfg::Parse(cfg->ToFileText());
  if (!again || again->ToJsonText() != cfg->ToJsonText()) __builtin_trap();
  return 0;
}
