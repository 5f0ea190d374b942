#include "pack/project.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>

#include <nlohmann/json.hpp>

#include "crypto/text.h"
#include "engine/safe_write.h"
#include "pack/closest_name.h"

namespace qm::pack {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The members each kind of object may hold; anything else is most likely a misspelling.
const std::vector<std::string> kRootKeys = {"hotVersion", "minVersion", "platform", "platformCode",
                                            "settings",   "assetTypes", "codes",    "groups"};
// A member read further down must also be listed in its table here, or Keys reports it as unknown
// and the load fails.
const std::vector<std::string> kCodeKeys = {"name", "folder", "module", "parents", "assetTypes"};
const std::vector<std::string> kGroupKeys = {"name", "inPackage", "bundles", "assetTypes"};
const std::vector<std::string> kBundleKeys = {"name", "folder", "encrypted", "parents",
                                              "assetTypes"};

// Line and column (both from 1) of a byte offset of `text`.
std::pair<std::size_t, std::size_t> LineAndColumn(const std::string& text, std::size_t offset) {
  offset = std::min(offset, text.size());
  std::size_t line = 1 + static_cast<std::size_t>(std::count(
                             text.begin(), text.begin() + static_cast<long>(offset), '\n'));
  std::size_t line_start = text.rfind('\n', offset == 0 ? 0 : offset - 1);
  std::size_t column =
      line_start == std::string::npos || offset == 0 ? offset + 1 : offset - line_start;
  return {line, column};
}

// A file name as a person can read it, bytes that are not UTF-8 shown as \xNN.
std::string Printable(const std::string& name) {
  if (IsUtf8(name)) return name;
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so both halves index the digit table:
  // 0xE9 gives 14 and 9, shown as \xE9.
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7f) {
      out += static_cast<char>(c);
    } else {
      static const char* digits = "0123456789ABCDEF";
      out += "\\x";
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

class ProjectReader {
 public:
  ProjectReader(fs::path dir, const ProjectOptions& options)
      : dir_(std::move(dir)), file_(dir_ / kProjectFileName), options_(options) {}

  Project Read() {
    std::ifstream in(file_, std::ios::binary);
    if (!in) throw ProjectError({Where("") + "cannot open the project file"});
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    json root;
    try {
      root = json::parse(text);
    } catch (const json::parse_error& error) {
      auto [line, column] = LineAndColumn(text, error.byte == 0 ? 0 : error.byte - 1);
      throw ProjectError({file_.string() + ":" + std::to_string(line) + ":" +
                          std::to_string(column) + ": not valid JSON: " + ParseReason(error)});
    }
    if (!root.is_object()) {
      throw ProjectError({Where("") + "the project file is not a JSON object"});
    }
    Keys(root, "", kRootKeys);
    Project project;
    Piece([&] { project.source.hotVersion = Integer(root, "", "hotVersion", 0); });
    project.hotVersionSource = "/hotVersion";
    if (options_.hotVersion) {
      project.source.hotVersion = *options_.hotVersion;
      project.hotVersionSource = "--hot-version";
    }
    Piece([&] { project.source.minVersion = Integer(root, "", "minVersion", 0); });
    if (options_.minVersion) project.source.minVersion = *options_.minVersion;
    Piece([&] { project.source.platform = Text(root, "", "platform", ""); });
    Piece([&] { project.source.platformCode = Integer(root, "", "platformCode", 0); });
    Piece([&] {
      if (root.contains("settings")) project.settingsFile = dir_ / Text(root, "", "settings", "");
    });
    std::map<std::string, std::string> types;
    Piece([&] { types = Types(root, "", {}); });
    json codes = json::array();
    Piece([&] { codes = List(root, "", "codes"); });
    for (std::size_t i = 0; i < codes.size(); ++i) {
      std::string at = "/codes/" + std::to_string(i);
      Piece([&] { project.source.codes.push_back(Code(codes[i], at, types, project)); });
    }
    json groups = json::array();
    Piece([&] { groups = List(root, "", "groups"); });
    for (std::size_t i = 0; i < groups.size(); ++i) {
      std::string at = "/groups/" + std::to_string(i);
      Piece([&] {
        project.source.groups.push_back(Group(groups[i], at, types, project));
        project.groupPointers.push_back(at);
      });
    }
    project.file = file_;
    project.problems = problems_;
    return project;
  }

 private:
  static std::string ParseReason(const json::parse_error& error) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at line 1, column 2:
    // syntax error while parsing value - invalid literal; last read: 'x'"; keep the reason.
    std::string what = error.what();
    // The first ": " ends the position. Later ones, as in "last read: 'x'", are part of the reason
    // and stay.
    std::size_t colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
  }

  // A problem that stops the piece being read (a member, an entry, a file), which Piece catches;
  // the rest of the project is still read, so that one run names every problem.
  struct Stopped {};
  [[noreturn]] void Fail(const std::string& at, const std::string& what) const {
    Note(at, what);
    throw Stopped{};
  }
  void Note(const std::string& at, const std::string& what) const {
    problems_.push_back(Where(at) + what);
  }
  template <typename Read>
  static void Piece(Read&& read) {
    try {
      read();
    } catch (const Stopped&) {
    }
  }
  std::string Where(const std::string& at) const {
    return file_.string() + ": " + (at.empty() ? "" : at + ": ");
  }

  void Keys(const json& object, const std::string& at,
            const std::vector<std::string>& allowed) const {
    for (const auto& [key, value] : object.items()) {
      if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
      Note(at + "/" + key, "unknown member \"" + Printable(key) + "\"" + DidYouMean(key, allowed));
    }
  }

  // Null means the member is absent, and callers then use their fallback. A JSON null counts as
  // present, so it fails the caller's type check instead of taking the fallback. The pointer leads
  // into `object` and is good only while that lives.
  const json* Member(const json& object, const std::string& at, const char* name) const {
    if (!object.is_object()) Fail(at, "expected a JSON object");
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
  }
  std::int32_t Integer(const json& object, const std::string& at, const char* name,
                       std::int32_t fallback) const {
    const json* value = Member(object, at, name);
    if (value == nullptr) return fallback;
    if (!value->is_number_integer() || value->get<std::int64_t>() < INT32_MIN ||
        value->get<std::int64_t>() > INT32_MAX) {
      Fail(at + "/" + name, std::string("\"") + name + "\" must be an integer");
    }
    return value->get<std::int32_t>();
  }
  std::string Text(const json& object, const std::string& at, const char* name,
                   const char* fallback) const {
    const json* value = Member(object, at, name);
    if (value == nullptr) return fallback;
    if (!value->is_string())
      Fail(at + "/" + name, std::string("\"") + name + "\" must be a string");
    return value->get<std::string>();
  }
  bool Flag(const json& object, const std::string& at, const char* name, bool fallback) const {
    const json* value = Member(object, at, name);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) {
      Fail(at + "/" + name, std::string("\"") + name + "\" must be true or false");
    }
    return value->get<bool>();
  }
  json List(const json& object, const std::string& at, const char* name) const {
    const json* value = Member(object, at, name);
    // An absent list reads as an empty one, so callers can loop without a check.
    if (value == nullptr) return json::array();
    if (!value->is_array()) Fail(at + "/" + name, std::string("\"") + name + "\" must be an array");
    return *value;
  }
  std::vector<std::string> Names(const json& object, const std::string& at,
                                 const char* name) const {
    std::vector<std::string> names;
    for (const auto& item : List(object, at, name)) {
      if (!item.is_string())
        Fail(at + "/" + name, std::string("\"") + name + "\" must hold strings");
      names.push_back(item.get<std::string>());
    }
    return names;
  }
  // Extension (".ttf") or asset name to asset type; an inner table adds to the outer one.
  std::map<std::string, std::string> Types(const json& object, const std::string& at,
                                           std::map<std::string, std::string> types) const {
    const json* value = Member(object, at, "assetTypes");
    if (value == nullptr) return types;
    if (!value->is_object())
      Fail(at + "/assetTypes", "\"assetTypes\" must map names to type names");
    for (const auto& [key, type] : value->items()) {
      if (!type.is_string()) {
        Fail(at + "/assetTypes/" + key, "\"assetTypes\" must map names to type names");
      }
      // An inner entry replaces an outer one with the same key: with ".txt" set at the root and
      // again in a group, the group's bundles see the group's type. The table is a copy, so
      // sibling groups keep the root's.
      types[key] = type.get<std::string>();
    }
    return types;
  }

  std::string RequiredName(const json& object, const std::string& at) const {
    std::string name = Text(object, at, "name", "");
    if (name.empty()) Fail(at, "every bundle and group entry needs a \"name\"");
    return name;
  }

  std::vector<AssetSource> Folder(const std::string& bundle, const std::string& at,
                                  const std::string& folder,
                                  const std::map<std::string, std::string>& types) const {
    fs::path path = dir_ / folder;
    if (!fs::is_directory(path)) {
      Fail(at + "/folder", "bundle \"" + bundle + "\": no folder " + path.string());
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
      std::string shown = (path / Printable(entry.path().filename().string())).string();
      Piece([&] {
        if (entry.is_directory()) {
          Fail(at + "/folder", "bundle \"" + bundle + "\": " + shown +
                                   " is a folder; assets are the files directly inside the "
                                   "bundle's folder");
        }
        // A FIFO or a device would block the read or never end.
        if (!entry.is_regular_file()) {
          Fail(at + "/folder", "bundle \"" + bundle + "\": " + shown +
                                   " is not a regular file; assets are plain files");
        }
        if (!IsUtf8(entry.path().filename().string())) {
          Fail(at + "/folder", "bundle \"" + bundle + "\": the file name " + shown +
                                   " is not UTF-8; asset names are the file names, in UTF-8");
        }
        if (entry.file_size() > kMaxAssetBytes) {
          Fail(at + "/folder", "bundle \"" + bundle + "\": " + shown + " holds " +
                                   std::to_string(entry.file_size()) +
                                   " bytes; an asset may hold at most " +
                                   std::to_string(kMaxAssetBytes) +
                                   " bytes (2 GiB), the most the player reads in one piece");
        }
        files.push_back(entry.path());
      });
    }
    std::sort(files.begin(), files.end());
    std::vector<AssetSource> assets;
    for (const auto& file : files) {
      std::string name = file.filename().string();
      std::string type = "TextAsset";
      if (auto by_name = types.find(name); by_name != types.end()) {
        type = by_name->second;
      } else if (auto by_ext = types.find(file.extension().string());
                 !file.extension().empty() && by_ext != types.end()) {
        type = by_ext->second;
      }
      Piece([&] { assets.push_back({name, type, ReadFile(file, at)}); });
    }
    return assets;
  }

  std::vector<std::uint8_t> ReadFile(const fs::path& file, const std::string& at) const {
    try {
      return engine::ReadWholeFile(file);
    } catch (const fs::filesystem_error& failure) {
      // Turns a file system error into a ProjectError that carries the entry's pointer. Fail does
      // not return, so no value is needed after it.
      Fail(at, "cannot read " + file.string() + ": " + failure.code().message());
    }
  }

  CodeSource Code(const json& entry, const std::string& at,
                  const std::map<std::string, std::string>& outer, Project& project) {
    if (!entry.is_object()) Fail(at, "expected a JSON object");
    Keys(entry, at, kCodeKeys);
    CodeSource code;
    code.name = RequiredName(entry, at);
    Piece([&] { code.parents = Names(entry, at, "parents"); });
    project.bundlePointers.emplace(code.name, at);
    auto types = outer;
    Piece([&] { types = Types(entry, at, outer); });
    Piece([&] {
      if (Member(entry, at, "folder") != nullptr) {
        code.assets = Folder(code.name, at, Text(entry, at, "folder", ""), types);
      }
    });
    Piece([&] {
      if (Member(entry, at, "module") == nullptr) return;
      fs::path module = options_.module ? *options_.module : dir_ / Text(entry, at, "module", "");
      // Named even when it cannot be read, so that the checks know a module was given.
      project.moduleFiles.emplace(code.name, module);
      if (!fs::is_regular_file(module)) {
        Fail(at + "/module", "code bundle \"" + code.name + "\": no module file " +
                                 module.string() + " (build it, or name one with --module)");
      }
      code.module = ReadFile(module, at + "/module");
    });
    return code;
  }

  GroupSource Group(const json& entry, const std::string& at,
                    const std::map<std::string, std::string>& outer, Project& project) {
    if (!entry.is_object()) Fail(at, "expected a JSON object");
    Keys(entry, at, kGroupKeys);
    GroupSource group;
    Piece([&] { group.name = Text(entry, at, "name", ""); });
    Piece([&] { group.inPackage = Flag(entry, at, "inPackage", true); });
    auto group_types = outer;
    Piece([&] { group_types = Types(entry, at, outer); });
    json bundles = json::array();
    Piece([&] { bundles = List(entry, at, "bundles"); });
    for (std::size_t i = 0; i < bundles.size(); ++i) {
      Piece([&] {
        group.bundles.push_back(
            Bundle(bundles[i], at + "/bundles/" + std::to_string(i), group_types, project));
      });
    }
    return group;
  }

  BundleSource Bundle(const json& item, const std::string& at,
                      const std::map<std::string, std::string>& outer, Project& project) {
    if (!item.is_object()) Fail(at, "expected a JSON object");
    Keys(item, at, kBundleKeys);
    BundleSource bundle;
    bundle.name = RequiredName(item, at);
    Piece([&] { bundle.encrypted = Flag(item, at, "encrypted", false); });
    Piece([&] { bundle.parents = Names(item, at, "parents"); });
    project.bundlePointers.emplace(bundle.name, at);
    Piece([&] {
      std::string folder = Text(item, at, "folder", "");
      if (folder.empty()) Fail(at, "bundle \"" + bundle.name + "\" needs a \"folder\"");
      auto types = outer;
      Piece([&] { types = Types(item, at, outer); });
      bundle.assets = Folder(bundle.name, at, folder, types);
    });
    return bundle;
  }

  fs::path dir_;
  fs::path file_;
  ProjectOptions options_;
  // Noted from the const readers as they go: the problems are what reading produces.
  mutable std::vector<std::string> problems_;
};

std::string Lines(const std::vector<std::string>& problems) {
  std::string text;
  // The line break goes in front of each problem but the first, so the text has no trailing one.
  for (const auto& problem : problems) text += (text.empty() ? "" : "\n") + problem;
  return text;
}

}  // namespace

// The base class is initialized first, so Lines reads the list before it is moved into problems_.
ProjectError::ProjectError(std::vector<std::string> problems)
    : std::runtime_error(Lines(problems)), problems_(std::move(problems)) {}

Project ReadProject(const fs::path& projectDir, const ProjectOptions& options) {
  return ProjectReader(projectDir, options).Read();
}

Project LoadProject(const fs::path& projectDir, const ProjectOptions& options) {
  Project project = ReadProject(projectDir, options);
  if (!project.problems.empty()) throw ProjectError(project.problems);
  return project;
}

}  // namespace qm::pack
