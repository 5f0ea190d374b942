#include "pack/project_check.h"

#include <algorithm>
#include <set>

#include "engine/code_module_abi.h"
#include "engine/code_module_probe.h"
#include "engine/elf_image.h"
#include "hotfix/base_set.h"
#include "pack/closest_name.h"
#include "pack/package_build.h"

namespace qm::pack {

namespace {

namespace QH = QuillmereMain::AceHotFix;

// Constant-string ids of the texts the checks apply.
constexpr std::int32_t kSignId = 14;
constexpr std::int32_t kBaseGroupId = 18;
constexpr std::int32_t kResourcesId = 20;
constexpr std::int32_t kUiResourcesId = 21;
constexpr std::int32_t kGameCoreId = 11;
constexpr std::int32_t kEntryTypeId = 105;
constexpr std::int32_t kEntryMethodId = 106;

std::string Quoted(const std::string& text) {
  return "\"" + text + "\"";
}

// The separator is left out while the result is still empty, so two names a and b come out as "a",
// "b".
std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + Quoted(name);
  return out;
}

class ProjectChecker {
 public:
  ProjectChecker(const Project& project, const BuildSettings& settings)
      : project_(project),
        text_([&settings](std::int32_t id) { return SettingsText(settings, id); }) {
    // Code bundles have no package flag to look at here and count as shipped; a group's bundles
    // count only when the group is in the package. all_names_ takes both kinds, so a parent in a
    // remote group is known even though it does not ship.
    for (const auto& code : project_.source.codes) {
      all_names_.push_back(code.name);
      shipped_.insert(code.name);
    }
    for (const auto& group : project_.source.groups) {
      for (const auto& bundle : group.bundles) {
        all_names_.push_back(bundle.name);
        if (group.inPackage) shipped_.insert(bundle.name);
      }
    }
  }

  std::vector<std::string> Run() {
    HotVersion();
    BaseSet();
    Reachability();
    Parents();
    Modules();
    return problems_;
  }

 private:
  // An empty place drops out together with its colon, so a bundle without a known pointer is still
  // reported in a readable line.
  void Note(const std::string& at, const std::string& what) {
    problems_.push_back(project_.file.string() + ": " + (at.empty() ? "" : at + ": ") + what);
  }
  std::string PointerOf(const std::string& bundle) const {
    auto found = project_.bundlePointers.find(bundle);
    return found == project_.bundlePointers.end() ? "" : found->second;
  }

  void HotVersion() {
    if (project_.source.hotVersion >= 0) return;
    Note(project_.hotVersionSource, "the hot-fix version " +
                                        std::to_string(project_.source.hotVersion) +
                                        " is negative; versions count up from 0");
  }

  // The first group named as the base group, or nullptr.
  const GroupSource* BaseGroup() const {
    for (const auto& group : project_.source.groups) {
      if (group.name == text_(kBaseGroupId)) return &group;
    }
    return nullptr;
  }

  void BaseSet() {
    const std::string base_name = text_(kBaseGroupId);
    const GroupSource* base = BaseGroup();
    std::vector<std::string> base_part;
    for (const auto& code : project_.source.codes) base_part.push_back(code.name);
    if (base == nullptr) {
      std::vector<std::string> group_names;
      for (const auto& group : project_.source.groups) group_names.push_back(group.name);
      Note("/groups", "no group is named " + Quoted(base_name) +
                          DidYouMean(base_name, group_names) +
                          "; the base group holds the bundles every start copies first");
    } else {
      for (const auto& bundle : base->bundles) base_part.push_back(bundle.name);
    }
    for (const auto& required : QH::internal::BaseSetNames(text_)) {
      if (std::find(base_part.begin(), base_part.end(), required) != base_part.end()) continue;
      std::string where;
      for (const auto& group : project_.source.groups) {
        for (const auto& bundle : group.bundles) {
          if (bundle.name == required && where.empty()) where = group.name;
        }
      }
      if (!where.empty()) {
        Note(PointerOf(required), "the base set needs " + Quoted(required) +
                                      " in the code bundles or the group " + Quoted(base_name) +
                                      ", not in the group " + Quoted(where));
      } else {
        Note(required.rfind(text_(kResourcesId), 0) == 0 ? "/groups" : "/codes",
             "the base set needs a bundle named " + Quoted(required) +
                 DidYouMean(required, all_names_) +
                 "; the launcher waits for it before it enters the game");
      }
    }
    const std::string core = text_(kGameCoreId);
    for (const auto& code : project_.source.codes) {
      // A module named but unreadable was reported while reading.
      if (code.name == core && !code.module && !project_.moduleFiles.contains(core)) {
        Note(PointerOf(core), "the code bundle " + Quoted(core) +
                                  " needs a \"module\": the launcher enters the game through it");
      }
    }
  }

  // A resource bundle can be reached when its name is what the lookup makes of some path:
  // "resources" alone, or "resources" and the path's folders, each after the sign ("_"); or, for
  // the UI package's loader, a name from "_resources_" on.
  bool Reachable(const std::string& name) const {
    const std::string resources = text_(kResourcesId);
    const std::string prefix = resources + text_(kSignId);
    // A capital makes the name unreachable: resources_Maps differs from its lower-case form. The
    // cast matters because std::tolower is undefined for a negative char other than EOF.
    std::string lower = name;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower != name) return false;
    return name == resources || name.rfind(prefix, 0) == 0 ||
           name.rfind(text_(kUiResourcesId), 0) == 0;
  }

  void Reachability() {
    const std::string prefix = text_(kResourcesId) + text_(kSignId);
    for (const auto& group : project_.source.groups) {
      for (const auto& bundle : group.bundles) {
        if (Reachable(bundle.name)) continue;
        // A bundle named maps or Maps gets the suggestion resources_maps.
        std::string suggestion = prefix + bundle.name;
        for (auto& c : suggestion)
          c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        Note(PointerOf(bundle.name) + "/name",
             "the asset lookup can never reach the bundle " + Quoted(bundle.name) +
                 ": a resource path names its bundle by its folders, so \"Maps/Intro\" is "
                 "looked up in \"" +
                 prefix + "maps\" (did you mean " + Quoted(suggestion) + "?)");
      }
    }
  }

  void ParentsOf(const std::string& name, const std::vector<std::string>& parents,
                 bool inBasePart) {
    for (std::size_t i = 0; i < parents.size(); ++i) {
      const std::string& parent = parents[i];
      std::string at = PointerOf(name) + "/parents/" + std::to_string(i);
      // The own name is tested first, since it is in all_names_ and would otherwise pass as known.
      // Each parent gives at most one problem, and only the base part is held to parents that
      // ship.
      if (parent == name) {
        Note(at, Quoted(name) + " is listed as its own parent");
      } else if (std::find(all_names_.begin(), all_names_.end(), parent) == all_names_.end()) {
        Note(at, "the parent " + Quoted(parent) + " of " + Quoted(name) +
                     " is no bundle of the project" + DidYouMean(parent, all_names_));
      } else if (inBasePart && !shipped_.contains(parent)) {
        Note(at, "the base bundle " + Quoted(name) + " needs " + Quoted(parent) +
                     ", which does not ship in the package (its group has \"inPackage\": false)");
      }
    }
  }

  void Parents() {
    const GroupSource* base = BaseGroup();
    for (const auto& code : project_.source.codes) ParentsOf(code.name, code.parents, true);
    for (const auto& group : project_.source.groups) {
      for (const auto& bundle : group.bundles) {
        // Comparing addresses marks only the group BaseGroup picked, so a second group of the same
        // name does not count; with no base group the comparison is false for each group.
        ParentsOf(bundle.name, bundle.parents, &group == base);
      }
    }
  }

  void Modules() {
    const std::string core = text_(kGameCoreId);
    const std::string entry_type = text_(kEntryTypeId);
    const std::string entry_method = text_(kEntryMethodId);
    for (const auto& code : project_.source.codes) {
      if (!code.module) continue;
      auto file = project_.moduleFiles.find(code.name);
      std::string shown = file == project_.moduleFiles.end() ? "the module" : file->second.string();
      std::string at = PointerOf(code.name) + "/module";
      std::vector<engine::ListedCodeType> types;
      try {
        // A module for another architecture cannot load here; its ELF header and symbol table
        // say whether it is a shared library that exports the listing.
        engine::ElfImage image = engine::ReadElfImage(*code.module);
        if (!image.ForThisMachine()) {
          if (!image.Defines(engine::kCodeModuleListingSymbol)) {
            Note(at, shown + " (built for " + image.Architecture() + ") does not export " +
                         engine::kCodeModuleListingSymbol +
                         "; a game module lists its types there");
          }
          continue;
        }
        types = engine::ProbeCodeModule(*code.module);
      } catch (const engine::CodeModuleError& error) {
        Note(at, shown + " is not a game module that loads: " + error.what());
        continue;
      }
      if (code.name != core) continue;
      std::vector<std::string> type_names;
      const engine::ListedCodeType* found = nullptr;
      for (const auto& type : types) {
        type_names.push_back(type.fullName);
        if (type.fullName == entry_type) found = &type;
      }
      if (found == nullptr) {
        Note(at, shown + " lists no type " + Quoted(entry_type) +
                     DidYouMean(entry_type, type_names) + "; it lists " +
                     (type_names.empty() ? std::string("none") : Joined(type_names)));
      } else if (std::find(found->methods.begin(), found->methods.end(), entry_method) ==
                 found->methods.end()) {
        Note(at, shown + ": the type " + Quoted(entry_type) + " has no method " +
                     Quoted(entry_method) + DidYouMean(entry_method, found->methods));
      }
    }
  }

  const Project& project_;
  QH::internal::TextOfId text_;
  std::vector<std::string> all_names_;
  std::set<std::string> shipped_;
  std::vector<std::string> problems_;
};

}  // namespace

void CheckProject(const Project& project, const BuildSettings& settings) {
  std::vector<std::string> problems = project.problems;
  for (auto& problem : ProjectChecker(project, settings).Run())
    problems.push_back(std::move(problem));
  if (!problems.empty()) throw ProjectError(problems);
}

}  // namespace qm::pack
