#include "catalogue/patch_index.h"

#include <nlohmann/json.hpp>

#include <climits>
#include <fstream>
#include <sstream>

#include "catalogue/ace_ab_cfg.h"

namespace QuillmereMain::AceHotFix {

namespace {

using Json = nlohmann::json;

const Json* Member(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || found->is_null()) return nullptr;
  return &*found;
}

std::string Text(const Json& object, const char* name) {
  const Json* value = Member(object, name);
  if (value == nullptr) return {};
  if (!value->is_string()) throw PatchIndexError(std::string("\"") + name + "\" is not a string");
  return value->get<std::string>();
}

std::int64_t Number(const Json& object, const char* name) {
  const Json* value = Member(object, name);
  if (value == nullptr) return 0;
  if (!value->is_number_integer()) {
    throw PatchIndexError(std::string("\"") + name + "\" is not a whole number");
  }
  return value->get<std::int64_t>();
}

// A member the reader keeps in 32 bits; a larger number is refused rather than cut short.
std::int32_t Number32(const Json& object, const char* name) {
  std::int64_t value = Number(object, name);
  if (value < INT32_MIN || value > INT32_MAX) {
    throw PatchIndexError(std::string("\"") + name + "\" is out of range");
  }
  return static_cast<std::int32_t>(value);
}

std::string PlainName(const Json& object, const char* name) {
  std::string text = Text(object, name);
  if (!IsPlainFileStem(text)) {
    throw PatchIndexError(std::string("\"") + name + "\" \"" + text +
                          "\" is not a plain file name");
  }
  return text;
}

bool IsDigest(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    if (!hex) return false;
  }
  return true;
}

}  // namespace

PatchIndex PatchIndex::Parse(std::string_view text) {
  Json document = Json::parse(text.begin(), text.end(), nullptr, false);
  if (document.is_discarded()) throw PatchIndexError("the patch index is not JSON");
  if (!document.is_object()) throw PatchIndexError("the patch index is not a JSON object");
  PatchIndex index;
  index.hotVersion = Number32(document, "hotVersion");
  const Json* patches = Member(document, "patches");
  if (patches == nullptr) return index;
  if (!patches->is_array()) throw PatchIndexError("\"patches\" is not an array");
  for (const Json& item : *patches) {
    if (!item.is_object()) throw PatchIndexError("a patch is not a JSON object");
    Entry entry;
    entry.from = PlainName(item, "from");
    entry.to = PlainName(item, "to");
    entry.file = PlainName(item, "file");
    entry.size = Number(item, "size");
    if (entry.size < 0) throw PatchIndexError("the patch " + entry.file + " has a negative size");
    entry.sha256 = Text(item, "sha256");
    if (!IsDigest(entry.sha256)) {
      throw PatchIndexError("the patch " + entry.file + " has no SHA-256 digest");
    }
    entry.e = Number32(item, "e");
    index.patches.push_back(std::move(entry));
  }
  return index;
}

std::optional<PatchIndex> PatchIndex::Load(const std::filesystem::path& path) {
  if (!std::filesystem::exists(path)) return std::nullopt;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    throw std::filesystem::filesystem_error("cannot read the patch index", path,
                                            std::make_error_code(std::errc::io_error));
  }
  std::ostringstream text;
  text << file.rdbuf();
  return Parse(text.str());
}

const PatchIndex::Entry* PatchIndex::Find(std::string_view from, std::string_view to) const {
  for (const Entry& entry : patches) {
    if (entry.from == from && entry.to == to) return &entry;
  }
  return nullptr;
}

std::string PatchIndex::ToFileText() const {
  std::string text = "{\"hotVersion\": " + std::to_string(hotVersion) + ", \"patches\": [";
  for (std::size_t i = 0; i < patches.size(); ++i) {
    const Entry& entry = patches[i];
    nlohmann::ordered_json item = {{"from", entry.from},     {"to", entry.to},
                                   {"file", entry.file},     {"size", entry.size},
                                   {"sha256", entry.sha256}, {"e", entry.e}};
    text += (i == 0 ? "\n  " : ",\n  ") + item.dump();
  }
  text += patches.empty() ? "]}\n" : "\n]}\n";
  return text;
}

}  // namespace QuillmereMain::AceHotFix
