#include "hotfix/ace_ab_cfg.h"

#include <openssl/evp.h>
#include <simdjson.h>

#include <algorithm>

#include <fstream>
#include <iterator>
#include <limits>

#include <nlohmann/json.hpp>

namespace QuillmereMain::AceHotFix {

namespace {

using simdjson::dom::element;
using simdjson::dom::object;

[[noreturn]] void Fail(const std::string& what) {
  throw CatalogueError("bundle catalogue: " + what);
}

std::int64_t ReadInt64(element value, std::string_view member) {
  std::int64_t number = 0;
  if (value.get_int64().get(number) != simdjson::SUCCESS) {
    Fail("member \"" + std::string(member) + "\" is not an integer");
  }
  return number;
}

std::int32_t ReadInt32(element value, std::string_view member) {
  std::int64_t number = ReadInt64(value, member);
  if (number < std::numeric_limits<std::int32_t>::min() ||
      number > std::numeric_limits<std::int32_t>::max()) {
    Fail("member \"" + std::string(member) + "\" is out of the 32-bit range");
  }
  return static_cast<std::int32_t>(number);
}

std::string ReadText(element value, std::string_view member) {
  if (value.is_null()) return {};
  std::string_view text;
  if (value.get_string().get(text) != simdjson::SUCCESS) {
    Fail("member \"" + std::string(member) + "\" is not a string");
  }
  return std::string(text);
}

// Reads a list member into `out` with `read` per element; null counts as an empty list.
template <class T, class Read>
void ReadList(element value, std::string_view member, std::vector<T>& out, Read read) {
  if (value.is_null()) return;
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) {
    Fail("member \"" + std::string(member) + "\" is not an array");
  }
  out.reserve(out.size() + array.size());
  for (element item : array) out.push_back(read(item));
}

object ReadObject(element value, std::string_view what) {
  object result;
  if (value.get_object().get(result) != simdjson::SUCCESS) {
    Fail(std::string(what) + " is not a JSON object");
  }
  return result;
}

AceAbInfo ReadEntry(element value) {
  AceAbInfo info;
  for (auto [key, member] : ReadObject(value, "an entry")) {
    if (key == "e") {
      info.e = ReadInt32(member, key);
    } else if (key == "name") {
      info.name = ReadText(member, key);
    } else if (key == "md5") {
      info.md5 = ReadText(member, key);
    } else if (key == "size") {
      info.size = ReadInt64(member, key);
    } else if (key == "parents") {
      // A copy, since clang 14 cannot capture structured bindings.
      ReadList(member, key, info.parents,
               [list = key](element parent) { return ReadText(parent, list); });
    }
  }
  // The stem becomes a file name in the hot-fix and package directories, so it may never
  // reach outside them.
  if (!IsPlainFileStem(info.md5)) {
    Fail("bundle \"" + info.name + "\" has the md5 \"" + info.md5 +
         "\", which is not a plain file stem");
  }
  return info;
}

AceAbGroup ReadGroup(element value) {
  AceAbGroup group;
  for (auto [key, member] : ReadObject(value, "a group")) {
    if (key == "name") {
      group.name = ReadText(member, key);
    } else if (key == "reses") {
      ReadList(member, key, group.reses, ReadEntry);
    }
  }
  return group;
}

bool IsBase64Space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}  // namespace

bool IsPlainFileStem(std::string_view stem) {
  return !stem.empty() && stem != "." && stem != ".." &&
         stem.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

std::optional<AceAbCfg> AceAbCfg::Load(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) {
    throw std::filesystem::filesystem_error(
        "cannot open the bundle catalogue", path,
        std::make_error_code(std::filesystem::exists(path) ? std::errc::permission_denied
                                                           : std::errc::no_such_file_or_directory));
  }
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (!in) {
    throw std::filesystem::filesystem_error("cannot read the bundle catalogue", path,
                                            std::make_error_code(std::errc::io_error));
  }
  return Parse(text);
}

namespace {

// Standard Base64 with '=' padding; white space anywhere is ignored. The bytes come with
// simdjson's padding already reserved behind them.
std::vector<std::uint8_t> DecodeBase64(std::string_view text) {
  // Every white-space character lies at or below ' ' and no Base64 character does; this test
  // vectorizes, so text without white space costs one quick pass.
  bool any_low = false;
  for (char c : text) any_low |= static_cast<unsigned char>(c) <= ' ';
  std::string compact;
  if (any_low) {
    compact.reserve(text.size());
    for (char c : text) {
      if (!IsBase64Space(c)) compact.push_back(c);
    }
    text = compact;
  }
  if (text.size() % 4 != 0) Fail("not Base64: the length is not a multiple of 4");
  std::size_t padding = 0;
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::size_t first_pad = text.find('=');
  if (first_pad != std::string_view::npos && first_pad < text.size() - padding) {
    Fail("not Base64: '=' inside the text");
  }
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + simdjson::SIMDJSON_PADDING);
  if (!text.empty()) {
    // OpenSSL's block decoder is several times faster than a byte-wise one on large catalogues.
    int written = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                  static_cast<int>(text.size()));
    if (written < 0) Fail("not Base64: a character outside the alphabet");
  }
  bytes.resize(text.size() / 4 * 3 - padding);
  return bytes;
}

}  // namespace

std::optional<AceAbCfg> AceAbCfg::Parse(std::string_view fileText) {
  if (fileText.starts_with("\xEF\xBB\xBF")) fileText.remove_prefix(3);
  std::vector<std::uint8_t> json = DecodeBase64(fileText);
  std::size_t length = json.size();
  json.resize(length + simdjson::SIMDJSON_PADDING);  // within the capacity reserved above
  std::size_t first = 0;
  while (first < length && (json[first] == ' ' || json[first] == '\t' || json[first] == '\n' ||
                            json[first] == '\r')) {
    ++first;
  }
  if (first == length) return std::nullopt;  // a document that holds no value

  simdjson::dom::parser parser;
  element root;
  auto error = parser.parse(json.data(), length, false).get(root);
  if (error != simdjson::SUCCESS) Fail(std::string("not JSON: ") + simdjson::error_message(error));
  if (root.is_null()) return std::nullopt;

  AceAbCfg cfg;
  for (auto [key, member] : ReadObject(root, "the document")) {
    if (key == "hotVersion") {
      cfg.hotVersion = ReadInt32(member, key);
    } else if (key == "platform") {
      cfg.platform = ReadText(member, key);
    } else if (key == "platformCode") {
      cfg.platformCode = ReadInt32(member, key);
    } else if (key == "size") {
      cfg.size = ReadInt64(member, key);
    } else if (key == "codes") {
      ReadList(member, key, cfg.codes, ReadEntry);
    } else if (key == "groups") {
      ReadList(member, key, cfg.groups, ReadGroup);
    }
  }
  return cfg;
}

const AceAbInfo* AceAbCfg::FindAb(const std::string& abName) const {
  for (const auto& entry : codes) {
    if (entry.name == abName) return &entry;
  }
  for (const auto& group : groups) {
    for (const auto& entry : group.reses) {
      if (entry.name == abName) return &entry;
    }
  }
  return nullptr;
}

namespace {

nlohmann::ordered_json EntryJson(const AceAbInfo& info) {
  return {{"e", info.e},
          {"name", info.name},
          {"md5", info.md5},
          {"size", info.size},
          {"parents", info.parents}};
}

}  // namespace

std::string AceAbCfg::ToJsonText() const {
  nlohmann::ordered_json codes_json = nlohmann::ordered_json::array();
  for (const auto& entry : codes) codes_json.push_back(EntryJson(entry));
  nlohmann::ordered_json groups_json = nlohmann::ordered_json::array();
  for (const auto& group : groups) {
    nlohmann::ordered_json reses = nlohmann::ordered_json::array();
    for (const auto& entry : group.reses) reses.push_back(EntryJson(entry));
    groups_json.push_back({{"name", group.name}, {"reses", std::move(reses)}});
  }
  nlohmann::ordered_json json = {
      {"hotVersion", hotVersion},       {"platform", platform},
      {"platformCode", platformCode},   {"size", size},
      {"codes", std::move(codes_json)}, {"groups", std::move(groups_json)}};
  return json.dump();
}

std::string AceAbCfg::ToFileText() const {
  std::string text = ToJsonText();
  return qm::Base64Encode({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace QuillmereMain::AceHotFix
