// quillmere pack PROJECT_DIR [-o PACKAGE_DIR] [--remote-root DIR] [--module FILE]
//                            [--hot-version N] [--settings FILE]
#include <CLI/CLI.hpp>

#include <iostream>

#include "pack/build_settings.h"
#include "pack/package_build.h"
#include "pack/project.h"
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
  bool json = false;
};

// Shows each bundle file as it is written (a line per file, or one redrawn line on a terminal),
// and keeps the list for --json.
class BundleProgress {
 public:
  BundleProgress(Console& console, std::string what, std::size_t total, bool json)
      : console_(console), what_(std::move(what)), total_(total), json_(json) {}

  void operator()(const pack::BuiltBundle& bundle, const std::filesystem::path& file) {
    ++written_;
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
  nlohmann::json files_ = nlohmann::json::array();
};

std::size_t ShippedCount(const pack::BuiltPackage& built) {
  std::size_t count = 0;
  for (const auto& bundle : built.bundles) count += bundle.inPackage ? 1 : 0;
  return count;
}

void Pack(const PackArgs& args) {
  if (args.output.empty() && args.remote_root.empty()) {
    throw std::runtime_error("nothing to write: give -o PACKAGE_DIR and/or --remote-root DIR");
  }
  pack::ProjectOptions options;
  if (!args.module.empty()) options.module = args.module;
  options.hotVersion = args.hot_version;
  pack::Project project = pack::LoadProject(args.project, options);
  pack::BuildSettings settings = !args.settings.empty() ? pack::BuildSettings::Load(args.settings)
                                 : project.settingsFile
                                     ? pack::BuildSettings::Load(*project.settingsFile)
                                     : pack::BuildSettings::Default();
  pack::BuiltPackage built = pack::BuildPackage(settings, project.source);
  Console console;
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
  command->add_option("--settings", args->settings,
                      "The build settings file (default: the project's, else the build's)");
  AddJsonFlag(*command, args->json);
  command->callback([args] { Pack(*args); });
}};

}  // namespace

}  // namespace qm::tools
