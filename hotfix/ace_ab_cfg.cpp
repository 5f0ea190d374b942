#include "hotfix/ace_ab_cfg.h"

#include <simdjson.h>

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

// Calls `each` for every element of a list member; null counts as an empty list.
template <class Each>
void ForEachIn(element value, std::string_view member, Each each) {
  if (value.is_null()) return;
  simdjson::dom::array array;
  if (value.get_array().get(array) != simdjson::SUCCESS) {
    Fail("member \"" + std::string(member) + "\" is not an array");
  }
  for (element item : array) each(item);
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
      ForEachIn(member, key, [&info, list = key](element parent) {
        info.parents.push_back(ReadText(parent, list));
      });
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
      ForEachIn(member, key, [&](element entry) { group.reses.push_back(ReadEntry(entry)); });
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
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::filesystem::filesystem_error(
        "cannot open the bundle catalogue", path,
        std::make_error_code(std::filesystem::exists(path) ? std::errc::permission_denied
                                                           : std::errc::no_such_file_or_directory));
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    throw std::filesystem::filesystem_error("cannot read the bundle catalogue", path,
                                            std::make_error_code(std::errc::io_error));
  }
  return Parse(text);
}

std::optional<AceAbCfg> AceAbCfg::Parse(std::string_view fileText) {
  if (fileText.starts_with("\xEF\xBB\xBF")) fileText.remove_prefix(3);
  std::string compact;
  compact.reserve(fileText.size());
  for (char c : fileText) {
    if (!IsBase64Space(c)) compact.push_back(c);
  }
  std::vector<std::uint8_t> json;
  try {
    json = qm::Base64Decode(compact);
  } catch (const qm::FormatError& error) {
    Fail(std::string("not Base64: ") + error.what());
  }
  compact = {};
  json.insert(json.end(), simdjson::SIMDJSON_PADDING, 0);
  std::size_t length = json.size() - simdjson::SIMDJSON_PADDING;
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
      ForEachIn(member, key, [&](element entry) { cfg.codes.push_back(ReadEntry(entry)); });
    } else if (key == "groups") {
      ForEachIn(member, key, [&](element group) { cfg.groups.push_back(ReadGroup(group)); });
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
