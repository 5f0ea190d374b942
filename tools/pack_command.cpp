// quillmere pack PROJECT_DIR [-o PACKAGE_DIR] [--remote-root DIR] [--module FILE]
//                            [--hot-version N] [--settings FILE]
#include <CLI/CLI.hpp>

#include <iostream>

#include "pack/build_settings.h"
#include "pack/package_build.h"
#include "pack/project.h"
#include "tools/commands.h"

namespace qm::tools {

namespace {

struct PackArgs {
  std::string project;
  std::string output;
  std::string remote_root;
  std::string module;
  std::string settings;
  std::optional<std::int32_t> hot_version;
};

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
  if (!args.output.empty()) {
    pack::WritePackage(settings, built, args.output);
    std::cout << "package " << args.output << ": hot-fix version " << built.catalogue.hotVersion
              << ", " << built.bundles.size() << " bundles\n";
  }
  if (!args.remote_root.empty()) {
    pack::WriteRemoteRoot(settings, built, args.remote_root);
    std::cout << "remote root " << args.remote_root << ": hot-fix version "
              << built.catalogue.hotVersion << ", " << built.bundles.size() << " bundles\n";
  }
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
  command->callback([args] { Pack(*args); });
}};

}  // namespace

}  // namespace qm::tools
