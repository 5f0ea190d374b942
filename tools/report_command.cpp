// quillmere report PACKAGE_OR_ROOT [--against OLD] -o report.html [--settings FILE]
#include <CLI/CLI.hpp>

#include <fstream>
#include <optional>

#include "pack/build_settings.h"
#include "tools/asset_diff.h"
#include "tools/bundle_assets.h"
#include "tools/catalogue_diff.h"
#include "tools/catalogue_report.h"
#include "tools/command_error.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/graphviz.h"
#include "tools/report_page.h"

namespace qm::tools {

namespace {

struct ReportArgs {
  std::string location;
  std::string against;
  std::string output;
  std::string settingsFile;
  Verbosity verbosity;
};

void Report(const ReportArgs& args) {
  Console console(args.verbosity);
  auto settings = args.settingsFile.empty() ? pack::BuildSettings::Default()
                                            : pack::BuildSettings::Load(args.settingsFile);
  const std::string catalogueName = settings.texts["names"]["8"].get<std::string>();
  const std::string bundleExt = settings.texts["names"]["2"].get<std::string>();
  std::filesystem::path catalogueFile;
  auto catalogue = LoadCatalogueAt(args.location, catalogueName, catalogueFile);
  ReportPageInput input;
  input.report = MakeReport(catalogue, catalogueFile, bundleExt);
  input.catalogue = &catalogue;
  input.assets =
      ReadBundleAssets(catalogue, catalogueFile.parent_path(), bundleExt, settings.mainKey);
  if (auto svg = SvgOfDot(DependencyGraphDot(catalogue), args.output)) {
    input.graphSvg = *svg;
  } else {
    console.Warn("Graphviz's dot is not installed or failed: the graph is shown as a list");
  }
  std::optional<CatalogueDiff> diff;
  std::optional<AssetDiff> assetDiff;
  if (!args.against.empty()) {
    // The same diff as `quillmere diff`, so that both say the same download and patch bytes.
    std::vector<std::string> warnings;
    diff = DiffLocations(args.against, args.location, settings, warnings);
    for (const auto& warning : warnings) console.Warn(warning);
    std::filesystem::path olderFile;
    auto older = LoadCatalogueAt(args.against, catalogueName, olderFile);
    assetDiff = DiffAssets(
        *diff, ReadBundleAssets(older, olderFile.parent_path(), bundleExt, settings.mainKey),
        input.assets);
    input.diff = &*diff;
    input.assetDiff = &*assetDiff;
    input.olderLocation = args.against;
  }
  std::ofstream out(args.output, std::ios::binary | std::ios::trunc);
  out << ReportPage(input);
  out.close();
  if (!out) throw CommandError("cannot write the report to " + args.output);
  console.Say("report written to " + args.output);
}

const Registration report{[](CLI::App& app) {
  auto args = std::make_shared<ReportArgs>();
  CLI::App* command = app.add_subcommand(
      "report", "Write one self-contained HTML page about a package or remote root");
  command->add_option("PACKAGE_OR_ROOT", args->location, "Package or folder with a catalogue")
      ->required();
  command->add_option("--against", args->against,
                      "Package or remote root of the version played before, for the update");
  command->add_option("-o,--output", args->output, "The page to write")->required();
  command->add_option("--settings", args->settingsFile,
                      "Build settings file (default: the build's)");
  AddVerbosityOptions(*command, args->verbosity);
  command->callback([args] { Report(*args); });
}};

}  // namespace

}  // namespace qm::tools
