// quillmere pack PROJECT_DIR [-o PACKAGE_DIR] [--remote-root DIR] [--module FILE]
//                            [--hot-version N] [--settings FILE]
//                            [--patch-from OLD... [--patch-level N]]
#include <CLI/CLI.hpp>

#include <iostream>
#include <optional>

#include "engine/elf_image.h"
#include "pack/build_settings.h"
#include "pack/package_build.h"
#include "pack/patch_build.h"
#include "pack/project.h"
#include "pack/project_check.h"
#include "tools/command_error.h"
#include "tools/commands.h"
#include "tools/console.h"

namespace qm::tools {

namespace {

struct PackArgs {
  std::string project;
  std::string output;
  std::string remote_root;
  std::string module;
  std::string settings;
  std::optional<std::int32_t> hot_version;
  std::optional<std::int32_t> min_version;
  bool json = false;
  bool allow_development_keys = false;
  std::vector<std::string> patch_from;
  int patch_level = engine::kDefaultPatchLevel;
};

// Shows each bundle file as it is written (a line per file, or one redrawn line on a terminal),
// and keeps the list for --json.
class BundleProgress {
 public:
  // The console is held by reference and must outlive this object. The total is used for display
  // alone: the counter runs on its own and nothing compares the two.
  BundleProgress(Console& console, std::string what, std::size_t total, bool json)
      : console_(console), what_(std::move(what)), total_(total), json_(json) {}

  // Called once for each bundle file, with the bundle and the path it went to. The entry for the
  // JSON list is recorded first, then --json returns before anything reaches the console. With a
  // total of 12, the third call shows "[3/12]".
  void operator()(const pack::BuiltBundle& bundle, const std::filesystem::path& file) {
    ++written_;
    // A braced list of pairs that start with a string becomes one JSON object, so each call
    // appends one object to the array.
    files_.push_back({{"name", bundle.name},
                      {"group", bundle.group},
                      {"bytes", bundle.bytes.size()},
                      {"file", file.string()}});
    if (json_) return;
    console_.Progress(what_ + " [" + std::to_string(written_) + "/" + std::to_string(total_) +
                      "] " + bundle.name + " (" + bundle.group + ", " +
                      std::to_string(bundle.bytes.size()) + " bytes) " + file.filename().string());
  }

  // Clears the redrawn line before the summary.
  void Finish() { console_.EndStatus(); }
  const nlohmann::json& files() const { return files_; }

 private:
  Console& console_;
  std::string what_;
  std::size_t total_;
  bool json_;
  std::size_t written_ = 0;
  // Starts as an array, not as the default null, so a run that writes no file still reports an
  // empty list.
  nlohmann::json files_ = nlohmann::json::array();
};

// Counts the bundles marked for the package. It serves as the total for the package's progress and
// summary, while the remote root counts all of the built bundles.
std::size_t ShippedCount(const pack::BuiltPackage& built) {
  std::size_t count = 0;
  for (const auto& bundle : built.bundles) count += bundle.inPackage ? 1 : 0;
  return count;
}

// Keys that anyone with this repository has protect nothing; say so before a studio ships them.
void WarnOfDevelopmentKeys(Console& console, const pack::BuildSettings& settings) {
  // The ids to compare with are those listed in the settings file in use and those of the tool's
  // default settings. A settings file whose own list is empty is thus still compared with the
  // default ones.
  std::vector<std::string> known = settings.developmentKeyIds;
  try {
    auto shipped = pack::BuildSettings::Default();
    known.insert(known.end(), shipped.developmentKeyIds.begin(), shipped.developmentKeyIds.end());
  } catch (const std::exception&) {
    // Without the tool's own settings, the file's own list is all there is to compare with.
  }
  auto development = settings.DevelopmentKeys(known);
  if (development.empty()) return;
  std::string keys;
  // Joins the matches as "key id" pairs with a comma between them: two matches read "k1 id1, k2
  // id2", with no comma in front of the first.
  for (const auto& [key, id] : development) keys += (keys.empty() ? "" : ", ") + key + " " + id;
  console.Warn("packing with the development keys of " + settings.file.string() + " (" + keys +
               "): anyone with the Quillmere repository can decrypt and sign these packages. "
               "Make the studio's own settings file with `quillmere new-settings FILE`, build "
               "the player with it (cmake -DQM_SETTINGS_FILE=FILE) and pack with --settings FILE; "
               "--allow-development-keys silences this warning");
}

// The patches from every old version. Every source is read here, before anything is written,
// so that a bad one leaves the outputs untouched and the root being replaced is read as it was.
pack::BuiltPatches PatchesFrom(const PackArgs& args, const pack::BuildSettings& settings,
                               const pack::BuiltPackage& built) {
  std::vector<pack::OldVersion> olds;
  for (const auto& location : args.patch_from) {
    olds.push_back(pack::LoadOldVersion(settings, location));
  }
  return pack::BuildPatches(settings, built, olds, args.patch_level);
}

// Writes the patches into the remote root and says what they save.
nlohmann::json WritePatchesAndSay(Console& console, const PackArgs& args,
                                  const pack::BuildSettings& settings,
                                  const pack::BuiltPackage& built,
                                  const pack::BuiltPatches& patches) {
  pack::WritePatches(settings, built, patches, args.remote_root);
  std::int64_t patchBytes = 0;
  std::int64_t wholeBytes = 0;
  nlohmann::json list = nlohmann::json::array();
  for (const auto& patch : patches.patches) {
    patchBytes += patch.entry.size;
    wholeBytes += patch.wholeSize;
    list.push_back({{"bundle", patch.bundle},
                    {"from", patch.entry.from},
                    {"file", patch.entry.file},
                    {"bytes", patch.entry.size},
                    {"wholeBytes", patch.wholeSize}});
    if (!args.json) {
      console.Say("patch " + patch.bundle + " from " + patch.entry.from + ": " +
                  std::to_string(patch.entry.size) + " of " + std::to_string(patch.wholeSize) +
                  " bytes");
    }
  }
  if (!args.json) {
    for (const auto& name : patches.tooLarge) {
      console.Say("no patch for " + name + ": over " +
                  std::to_string(static_cast<int>(pack::kMaxPatchShare * 100)) +
                  " % of the whole file");
    }
    console.Say("patches: " + std::to_string(patches.patches.size()) + " (" +
                std::to_string(patchBytes) + " bytes in place of " + std::to_string(wholeBytes) +
                ", saving " + std::to_string(wholeBytes - patchBytes) + ")");
  }
  return {
      {"patches", list}, {"tooLarge", patches.tooLarge}, {"savedBytes", wholeBytes - patchBytes}};
}

void Pack(const PackArgs& args) {
  if (args.output.empty() && args.remote_root.empty()) {
    throw CommandError("nothing to write: give -o PACKAGE_DIR and/or --remote-root DIR");
  }
  pack::ProjectOptions options;
  if (!args.module.empty()) options.module = args.module;
  options.hotVersion = args.hot_version;
  options.minVersion = args.min_version;
  // Reading problems wait for the checks, so that one run names every problem of the project.
  pack::Project project = pack::ReadProject(args.project, options);
  pack::BuildSettings settings = !args.settings.empty() ? pack::BuildSettings::Load(args.settings)
                                 : project.settingsFile
                                     ? pack::BuildSettings::Load(*project.settingsFile)
                                     : pack::BuildSettings::Default();
  if (!args.patch_from.empty() && args.remote_root.empty()) {
    throw CommandError("--patch-from writes patches into a remote root: give --remote-root");
  }
  Console console;
  if (!args.allow_development_keys) WarnOfDevelopmentKeys(console, settings);
  pack::CheckProject(project, settings);
  for (const auto& code : project.source.codes) {
    if (!code.module) continue;
    engine::ElfImage image = engine::ReadElfImage(*code.module);
    if (image.ForThisMachine() || args.json) continue;
    console.Say("the module of " + code.name + " is built for " + image.Architecture() +
                ", not for this " + engine::ThisMachineArchitecture() +
                " machine: its ELF header and exported listing were checked, its types are "
                "checked when it starts");
  }
  pack::BuiltPackage built = pack::BuildPackage(settings, project.source);
  std::optional<pack::BuiltPatches> patches;
  if (!args.patch_from.empty()) patches = PatchesFrom(args, settings, built);
  nlohmann::json facts = {{"hotVersion", built.catalogue.hotVersion}};
  if (!args.output.empty()) {
    BundleProgress progress(console, "package", ShippedCount(built), args.json);
    pack::WritePackage(settings, built, args.output, std::ref(progress));
    progress.Finish();
    facts["package"] = {{"dir", args.output}, {"files", progress.files()}};
    if (!args.json) {
      console.Say("package " + args.output + ": hot-fix version " +
                  std::to_string(built.catalogue.hotVersion) + ", " +
                  std::to_string(ShippedCount(built)) + " of " +
                  std::to_string(built.bundles.size()) + " bundles");
    }
  }
  if (!args.remote_root.empty()) {
    BundleProgress progress(console, "remote root", built.bundles.size(), args.json);
    pack::WriteRemoteRoot(settings, built, args.remote_root, std::ref(progress));
    progress.Finish();
    facts["remoteRoot"] = {{"dir", args.remote_root}, {"files", progress.files()}};
    if (!args.json) {
      console.Say("remote root " + args.remote_root + ": hot-fix version " +
                  std::to_string(built.catalogue.hotVersion) + ", " +
                  std::to_string(built.bundles.size()) + " bundles");
    }
    if (patches) {
      facts["remoteRoot"]["patches"] = WritePatchesAndSay(console, args, settings, built, *patches);
    }
  }
  if (args.json) PrintJson(facts);
}

const Registration pack_verb{[](CLI::App& app) {
  auto args = std::make_shared<PackArgs>();
  CLI::App* command =
      app.add_subcommand("pack", "Build a package and/or a hot-fix remote root from a project");
  command->add_option("PROJECT_DIR", args->project, "The project folder")->required();
  command->add_option("-o,--output", args->output, "Write the package into this folder");
  command->add_option("--remote-root", args->remote_root,
                      "Write a remote root (catalogue and every bundle file) into this folder");
  command->add_option("--module", args->module, "The game module file for the code bundle");
  command->add_option("--hot-version", args->hot_version,
                      "The hot-fix version to build instead of the project file's");
  command->add_option("--min-version", args->min_version,
                      "Players below this hot-fix version must take this one before they play "
                      "(a forced update), instead of the project file's minVersion");
  command->add_option("--settings", args->settings,
                      "The build settings file (default: the project's, else the build's)");
  command->add_flag("--allow-development-keys", args->allow_development_keys,
                    "Pack with the repository's development keys without a warning");
  command->add_option("--patch-from", args->patch_from,
                      "Earlier packages or remote roots to write delta patches from into the "
                      "remote root");
  command->add_option("--patch-level", args->patch_level, "zstd level of the patches (default: 19)")
      ->check(CLI::Range(1, 22));
  AddJsonFlag(*command, args->json);
  command->callback([args] { Pack(*args); });
}};

}  // namespace

}  // namespace qm::tools
