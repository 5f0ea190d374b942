// The bundle catalogue reader on arbitrary file text: a catalogue or nothing or CatalogueError.
// A catalogue that loads names only plain file stems, finds each of its entries by name, and
// reads back unchanged from the file text the package build would write for it. The catalogue's
// own Base64 decoder takes exactly the texts that the strict decoder takes once white space and
// a leading byte-order mark are gone.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/base64.h"

#include "catalogue/ace_ab_cfg.h"

using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbInfo;
using QuillmereMain::AceHotFix::CatalogueError;

namespace {

void CheckEntry(const AceAbCfg& cfg, const AceAbInfo& entry) {
  if (!QuillmereMain::AceHotFix::IsPlainFileStem(entry.md5)) __builtin_trap();
  const AceAbInfo* found = cfg.FindAb(entry.name);
  if (found == nullptr || found->name != entry.name) __builtin_trap();
}

// The text as the strict decoder should see it: no byte-order mark, no white space.
std::string Compact(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::string compact;
  for (char c : text) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') {
      compact.push_back(c);
    }
  }
  return compact;
}

bool StrictlyDecodes(std::string_view text) {
  try {
    qm::Base64Decode(Compact(text));
    return true;
  } catch (const qm::FormatError&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<AceAbCfg> cfg;
  try {
    cfg = AceAbCfg::Parse(text);
  } catch (const CatalogueError& error) {
    bool base64_refused =
        std::string_view(error.what()).find("not Base64") != std::string_view::npos;
    if (base64_refused == StrictlyDecodes(text)) __builtin_trap();
    return 0;
  }
  if (!StrictlyDecodes(text)) __builtin_trap();
  if (!cfg) return 0;
  for (const auto& entry : cfg->codes) CheckEntry(*cfg, entry);
  for (const auto& group : cfg->groups) {
    for (const auto& entry : group.reses) CheckEntry(*cfg, entry);
  }
  std::optional<AceAbCfg> again = AceAbCfg::Parse(cfg->ToFileText());
  if (!again || again->ToJsonText() != cfg->ToJsonText()) __builtin_trap();
  return 0;
}
