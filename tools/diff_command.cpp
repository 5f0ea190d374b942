// quillmere diff OLD NEW [--json] [--settings FILE]: what NEW adds, removes and changes against
// OLD (packages or remote roots), and what a player on OLD downloads to reach NEW.
#include <CLI/CLI.hpp>

#include <iostream>

#include "pack/build_settings.h"
#include "tools/catalogue_diff.h"
#include "tools/catalogue_report.h"
#include "tools/commands.h"
#include "tools/console.h"

namespace qm::tools {

namespace {

struct DiffArgs {
  std::string oldLocation;
  std::string newLocation;
  bool json = false;
  std::string settingsFile;
};

void Diff(const DiffArgs& args) {
  auto settings = args.settingsFile.empty() ? pack::BuildSettings::Default()
                                            : pack::BuildSettings::Load(args.settingsFile);
  std::vector<std::string> warnings;
  CatalogueDiff diff = DiffLocations(args.oldLocation, args.newLocation, settings, warnings);
  for (const auto& warning : warnings) std::cerr << warning << "\n";
  if (args.json) {
    PrintJson(DiffJson(diff));
  } else {
    std::cout << FormatDiff(diff);
  }
}

const Registration diff{[](CLI::App& app) {
  auto args = std::make_shared<DiffArgs>();
  CLI::App* command = app.add_subcommand(
      "diff", "What a hot-fix changes: bundles added, removed and changed, and the download");
  command->add_option("OLD", args->oldLocation, "Package or remote root of the version played")
      ->required();
  command->add_option("NEW", args->newLocation, "Package or remote root of the next version")
      ->required();
  AddJsonFlag(*command, args->json);
  command->add_option("--settings", args->settingsFile,
                      "Build settings file (default: the build's)");
  command->callback([args] { Diff(*args); });
}};

}  // namespace

}  // namespace qm::tools
