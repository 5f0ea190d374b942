#include "strings/config_main_const.h"

#include <nlohmann/json.hpp>

#include <charconv>

#include "crypto/base64.h"
#include "crypto/text.h"
#include "crypto/xxtea.h"

namespace QuillmereMain {

namespace {

std::optional<ConfigMainConst::Texts> ReadTexts(const nlohmann::json& root, const char* member) {
  auto it = root.find(member);
  if (it == root.end()) return ConfigMainConst::Texts{};
  if (it->is_null()) return std::nullopt;
  if (!it->is_object()) {
    throw qm::FormatError(std::string("constant strings: \"") + member + "\" is not an object");
  }
  ConfigMainConst::Texts texts;
  texts.reserve(it->size());
  for (const auto& [key, value] : it->items()) {
    std::int32_t id = 0;
    const char* end = key.data() + key.size();
    auto result = std::from_chars(key.data(), end, id);
    if (result.ec != std::errc() || result.ptr != end) {
      throw qm::FormatError("constant strings: member \"" + key + "\" is not a 32-bit id");
    }
    if (!value.is_string()) {
      throw qm::FormatError("constant strings: the text of id " + key + " is not a string");
    }
    texts.insert_or_assign(id, value.get<std::string>());
  }
  return texts;
}

}  // namespace

ConfigMainConst ConfigMainConst::FromJson(std::string_view json) {
  nlohmann::json root = nlohmann::json::parse(json, nullptr, false);
  if (root.is_discarded()) throw qm::FormatError("constant strings: the table is not JSON");
  if (!root.is_object()) throw qm::FormatError("constant strings: the table is not a JSON object");
  ConfigMainConst table;
  table.names = ReadTexts(root, "names");
  table.loges = ReadTexts(root, "loges");
  return table;
}

ConfigMainConst ConfigMainConst::FromResource(std::span<const std::uint8_t> resource,
                                              std::span<const std::uint8_t> key) {
  auto plain =
      QuillmereMainTea::Decrypt(std::vector<std::uint8_t>(resource.begin(), resource.end()),
                                std::vector<std::uint8_t>(key.begin(), key.end()));
  if (!plain) throw qm::FormatError("constant strings: the resource does not decrypt");
  return FromJson(qm::Utf8Decode(*plain));
}

}  // namespace QuillmereMain
