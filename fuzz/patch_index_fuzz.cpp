// The patch index reader on arbitrary file text: an index or PatchIndexError, never a fault. An
// index that loads names only plain file names and 64-hex-digit digests, gives every number as
// the file wrote it, finds each of its patches, and reads back unchanged from its own file text.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/patch_index.h"

using QuillmereMain::AceHotFix::PatchIndex;
using QuillmereMain::AceHotFix::PatchIndexError;

namespace {

bool SameEntry(const PatchIndex::Entry& a, const PatchIndex::Entry& b) {
  return a.from == b.from && a.to == b.to && a.file == b.file && a.size == b.size &&
         a.sha256 == b.sha256 && a.e == b.e;
}

// The number the document gives `name` (0 when absent), or nothing when it is not a whole number.
std::optional<std::int64_t> Written(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return 0;
  if (!found->is_number_integer()) return std::nullopt;
  if (found->is_number_unsigned() && found->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  return found->get<std::int64_t>();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  PatchIndex index;
  try {
    index = PatchIndex::Parse(text);
  } catch (const PatchIndexError&) {
    return 0;
  }
  nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) __builtin_trap();
  if (Written(document, "hotVersion") != index.hotVersion) __builtin_trap();
  const auto& items = document.contains("patches") && document["patches"].is_array()
                          ? document["patches"]
                          : nlohmann::json::array();
  if (items.size() != index.patches.size()) __builtin_trap();
  for (std::size_t i = 0; i < index.patches.size(); ++i) {
    const PatchIndex::Entry& entry = index.patches[i];
    if (Written(items[i], "e") != entry.e || Written(items[i], "size") != entry.size) {
      __builtin_trap();
    }
    for (const std::string* name : {&entry.from, &entry.to, &entry.file}) {
      if (!QuillmereMain::AceHotFix::IsPlainFileStem(*name)) __builtin_trap();
    }
    if (entry.size < 0 || entry.sha256.size() != 64) __builtin_trap();
    const PatchIndex::Entry* found = index.Find(entry.from, entry.to);
    if (found == nullptr || found->from != entry.from || found->to != entry.to) __builtin_trap();
  }
  PatchIndex again = PatchIndex::Parse(index.ToFileText());
  if (again.hotVersion != index.hotVersion || again.patches.size() != index.patches.size()) {
    __builtin_trap();
  }
  for (std::size_t i = 0; i < index.patches.size(); ++i) {
    if (!SameEntry(again.patches[i], index.patches[i])) __builtin_trap();
  }
  return 0;
}
