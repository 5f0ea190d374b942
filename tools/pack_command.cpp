// quillmere pack PROJECT_DIR [-o PACKAGE_DIR] [--remote-root DIR] [--module FILE]
//                            [--hot-version N] [--settings FILE]
#include <unistd.h>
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

// Shows each bundle file as it is written: a line per file, or one redrawn line on a terminal.
class BundleProgress {
 public:
  BundleProgress(std::string what, std::size_t total)
      : what_(std::move(what)), total_(total), terminal_(::isatty(STDOUT_FILENO) == 1) {}

  void operator()(const pack::BuiltBundle& bundle, const std::filesystem::path& file) {
    ++written_;
    std::string line = what_ + " [" + std::to_string(written_) + "/" + std::to_string(total_) +
                       "] " + bundle.name + " (" + bundle.group + ", " +
                       std::to_string(bundle.bytes.size()) + " bytes) " + file.filename().string();
    if (terminal_) {
      std::cout << "\r\033[K" << line << std::flush;
    } else {
      std::cout << line << "\n";
    }
  }

  // Clears the redrawn line before the summary.
  void Finish() {
    if (terminal_ && written_ > 0) std::cout << "\r\033[K" << std::flush;
  }

 private:
  std::string what_;
  std::size_t total_;
  bool terminal_;
  std::size_t written_ = 0;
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
  if (!args.output.empty()) {
    BundleProgress progress("package", ShippedCount(built));
    pack::WritePackage(settings, built, args.output, std::ref(progress));
    progress.Finish();
    std::cout << "package " << args.output << ": hot-fix version " << built.catalogue.hotVersion
              << ", " << ShippedCount(built) << " of " << built.bundles.size() << " bundles\n";
  }
  if (!args.remote_root.empty()) {
    BundleProgress progress("remote root", built.bundles.size());
    pack::WriteRemoteRoot(settings, built, args.remote_root, std::ref(progress));
    progress.Finish();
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
