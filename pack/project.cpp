#include "pack/project.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace qm::pack {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

class ProjectReader {
 public:
  ProjectReader(fs::path dir, const ProjectOptions& options)
      : dir_(std::move(dir)), file_(dir_ / kProjectFileName), options_(options) {}

  Project Read() {
    std::ifstream in(file_);
    if (!in) Fail("cannot open the project file");
    json root = json::parse(in, nullptr, false);
    if (root.is_discarded() || !root.is_object()) Fail("the project file is not a JSON object");
    Project project;
    project.source.hotVersion = Integer(root, "hotVersion", 0);
    if (options_.hotVersion) project.source.hotVersion = *options_.hotVersion;
    project.source.platform = Text(root, "platform", "");
    project.source.platformCode = Integer(root, "platformCode", 0);
    if (root.contains("settings")) project.settingsFile = dir_ / Text(root, "settings", "");
    std::map<std::string, std::string> types = Types(root, {});
    for (const auto& code : List(root, "codes")) project.source.codes.push_back(Code(code, types));
    for (const auto& group : List(root, "groups")) {
      project.source.groups.push_back(Group(group, types));
    }
    return project;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(file_.string() + ": " + what);
  }

  const json* Member(const json& object, const char* name) const {
    if (!object.is_object()) Fail("expected a JSON object");
    auto found = object.find(name);
    return found == object.end() ? nullptr : &*found;
  }
  std::int32_t Integer(const json& object, const char* name, std::int32_t fallback) const {
    const json* value = Member(object, name);
    if (value == nullptr) return fallback;
    if (!value->is_number_integer()) Fail(std::string("\"") + name + "\" must be an integer");
    return value->get<std::int32_t>();
  }
  std::string Text(const json& object, const char* name, const char* fallback) const {
    const json* value = Member(object, name);
    if (value == nullptr) return fallback;
    if (!value->is_string()) Fail(std::string("\"") + name + "\" must be a string");
    return value->get<std::string>();
  }
  bool Flag(const json& object, const char* name, bool fallback) const {
    const json* value = Member(object, name);
    if (value == nullptr) return fallback;
    if (!value->is_boolean()) Fail(std::string("\"") + name + "\" must be true or false");
    return value->get<bool>();
  }
  json List(const json& object, const char* name) const {
    const json* value = Member(object, name);
    if (value == nullptr) return json::array();
    if (!value->is_array()) Fail(std::string("\"") + name + "\" must be an array");
    return *value;
  }
  std::vector<std::string> Names(const json& object, const char* name) const {
    std::vector<std::string> names;
    for (const auto& item : List(object, name)) {
      if (!item.is_string()) Fail(std::string("\"") + name + "\" must hold strings");
      names.push_back(item.get<std::string>());
    }
    return names;
  }
  // Extension (".ttf") or asset name to asset type; an inner table adds to the outer one.
  std::map<std::string, std::string> Types(const json& object,
                                           std::map<std::string, std::string> types) const {
    const json* value = Member(object, "assetTypes");
    if (value == nullptr) return types;
    if (!value->is_object()) Fail("\"assetTypes\" must map names to type names");
    for (const auto& [key, type] : value->items()) {
      if (!type.is_string()) Fail("\"assetTypes\" must map names to type names");
      types[key] = type.get<std::string>();
    }
    return types;
  }

  std::string RequiredName(const json& object) const {
    std::string name = Text(object, "name", "");
    if (name.empty()) Fail("every bundle and group entry needs a \"name\"");
    return name;
  }

  std::vector<AssetSource> Folder(const std::string& bundle, const std::string& folder,
                                  const std::map<std::string, std::string>& types) const {
    fs::path path = dir_ / folder;
    if (!fs::is_directory(path)) Fail("bundle \"" + bundle + "\": no folder " + path.string());
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path)) {
      if (entry.is_directory()) {
        Fail("bundle \"" + bundle + "\": " + entry.path().string() +
             " is a folder; assets are the files directly inside the bundle's folder");
      }
      files.push_back(entry.path());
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
      assets.push_back({name, type, ReadFile(file)});
    }
    return assets;
  }

  std::vector<std::uint8_t> ReadFile(const fs::path& file) const {
    std::ifstream in(file, std::ios::binary);
    if (!in) Fail("cannot read " + file.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  CodeSource Code(const json& entry, const std::map<std::string, std::string>& outer) const {
    CodeSource code;
    code.name = RequiredName(entry);
    code.parents = Names(entry, "parents");
    auto types = Types(entry, outer);
    if (Member(entry, "folder") != nullptr)
      code.assets = Folder(code.name, Text(entry, "folder", ""), types);
    if (Member(entry, "module") != nullptr) {
      fs::path module = options_.module ? *options_.module : dir_ / Text(entry, "module", "");
      if (!fs::is_regular_file(module)) {
        Fail("code bundle \"" + code.name + "\": no module file " + module.string() +
             " (build it, or name one with --module)");
      }
      code.module = ReadFile(module);
    }
    return code;
  }

  GroupSource Group(const json& entry, const std::map<std::string, std::string>& outer) const {
    GroupSource group;
    group.name = Text(entry, "name", "");
    group.inPackage = Flag(entry, "inPackage", true);
    auto group_types = Types(entry, outer);
    for (const auto& item : List(entry, "bundles")) {
      BundleSource bundle;
      bundle.name = RequiredName(item);
      bundle.encrypted = Flag(item, "encrypted", false);
      bundle.parents = Names(item, "parents");
      std::string folder = Text(item, "folder", "");
      if (folder.empty()) Fail("bundle \"" + bundle.name + "\" needs a \"folder\"");
      bundle.assets = Folder(bundle.name, folder, Types(item, group_types));
      group.bundles.push_back(std::move(bundle));
    }
    return group;
  }

  fs::path dir_;
  fs::path file_;
  ProjectOptions options_;
};

}  // namespace

Project LoadProject(const fs::path& projectDir, const ProjectOptions& options) {
  return ProjectReader(projectDir, options).Read();
}

}  // namespace qm::pack
