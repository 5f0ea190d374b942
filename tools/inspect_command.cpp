// quillmere inspect PACKAGE_OR_ROOT|DATA_DIR [--dot FILE|-] [--svg FILE] [--assets] [--digests]
// [--json]
// [--settings FILE]
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <thread>

#include <unistd.h>

#include "pack/build_settings.h"
#include "pack/envelope_signing.h"
#include "pack/module_signing.h"
#include "pack/package_build.h"
#include "tools/bundle_assets.h"
#include "tools/catalogue_report.h"
#include "tools/command_error.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/graphviz.h"

namespace qm::tools {

namespace {

// Ids of the texts that name the hot-fix directories of a data directory.
constexpr std::int32_t kHotFixDirId = 5;
constexpr std::int32_t kCurrentDirId = 7;
constexpr std::int32_t kLastDirId = 9;

// The parsed options of one inspect run. CLI11 writes into these fields while parsing, so the
// object has to outlive the registration that binds them. An empty string means that the option
// was not given.
struct InspectArgs {
  std::string location;
  std::string dot_file;
  std::string svg_file;
  std::string settings_file;
  bool json = false;
  bool assets = false;
  bool digests = false;
};

// One line per asset (name, type, bundle, size), and why a bundle's assets are unknown.
std::string AssetTable(const std::vector<BundleAssets>& bundles) {
  std::string out =
      fmt::format("\n{:<40} {:<12} {:<28} {:>12}\n", "asset", "type", "bundle", "size");
  for (const auto& bundle : bundles) {
    // The problem takes the name column and leaves type and size blank, so the bundle name still
    // lines up. The asset loop runs either way, so entries the bundle does have are listed too.
    if (!bundle.problem.empty()) {
      out += fmt::format("{:<40} {:<12} {:<28} {:>12}\n", "(unknown: " + bundle.problem + ")", "",
                         bundle.bundle, "");
    }
    for (const auto& asset : bundle.assets) {
      out += fmt::format("{:<40} {:<12} {:<28} {:>12}\n", asset.name, asset.type, bundle.bundle,
                         ByteSize(asset.bytes));
    }
  }
  return out;
}

// Writes the DOT text to `dot_file` and renders the SVG when asked; without a DOT file the text
// goes to a scratch file beside the SVG that is removed again. A file that cannot be written is
// an error.
void WriteGraph(const std::string& dot_file, const std::string& svg_file, const std::string& dot) {
  const std::string file =
      !dot_file.empty() ? dot_file : svg_file + "." + std::to_string(::getpid()) + ".dot";
  std::ofstream out(file, std::ios::trunc);
  out << dot;
  out.close();
  if (!out) throw CommandError("cannot write the dependency graph to " + file);
  const bool rendered = svg_file.empty() || RenderSvg(file, svg_file);
  if (dot_file.empty()) {
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
  if (!rendered) {
    throw CommandError("cannot render " + svg_file +
                       ": Graphviz's dot is not installed or failed (install graphviz)");
  }
}

// A player's data directory is inspected through its hot-fix directories, the current one
// first; anything else is a package or a folder with a catalogue.
std::filesystem::path CatalogueFolder(const std::filesystem::path& location,
                                      const pack::BuildSettings& settings,
                                      const std::string& catalogue_name) {
  const std::filesystem::path hot_fix = location / pack::SettingsText(settings, kHotFixDirId);
  std::error_code error;
  if (!std::filesystem::is_directory(hot_fix, error)) return location;
  for (std::int32_t id : {kCurrentDirId, kLastDirId}) {
    std::filesystem::path dir = hot_fix / pack::SettingsText(settings, id);
    if (std::filesystem::is_regular_file(dir / catalogue_name, error)) return dir;
  }
  throw CommandError("no catalogue " + catalogue_name + " in the hot-fix directories of " +
                     location.string() + ": nothing has been installed there yet");
}

void Inspect(const InspectArgs& args) {
  auto settings = args.settings_file.empty() ? pack::BuildSettings::Default()
                                             : pack::BuildSettings::Load(args.settings_file);
  const std::string catalogue_name = settings.texts["names"]["8"].get<std::string>();
  const std::string bundle_ext = settings.texts["names"]["2"].get<std::string>();
  std::filesystem::path catalogue_file;
  const std::filesystem::path folder = CatalogueFolder(args.location, settings, catalogue_name);
  auto catalogue = LoadCatalogueAt(folder, catalogue_name, catalogue_file);
  const auto& names = settings.texts["names"];
  const std::string index_name =
      names.contains("112") && names["112"].is_string() ? names["112"].get<std::string>() : "";
  CatalogueReport report =
      MakeReport(catalogue, catalogue_file, bundle_ext, index_name, args.digests,
                 static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  report.package = IsPackageCatalogue(folder, catalogue_file);
  std::string dot = DependencyGraphDot(catalogue);
  // "--dot -" is the graph alone on standard output, for a pipe into Graphviz.
  if (args.dot_file == "-") {
    std::cout << dot;
    return;
  }
  const std::string& dot_file = args.dot_file;
  const bool graph = !dot_file.empty() || !args.svg_file.empty();
  if (args.json) {
    // The facts alone: the graph goes only to the files asked for.
    if (graph) WriteGraph(dot_file, args.svg_file, dot);
    nlohmann::json facts = ReportJson(report);
    std::string unsigned_ = pack::CatalogueSignatureProblem(settings, catalogue_file);
    facts["signature"] = unsigned_.empty() ? "verifies" : unsigned_;
    facts["assets"] = BundleAssetsJson(
        ReadBundleAssets(catalogue, catalogue_file.parent_path(), bundle_ext, settings.mainKey));
    PrintJson(facts);
    return;
  }
  std::cout << FormatReport(report);
  std::string unsigned_ = pack::CatalogueSignatureProblem(settings, catalogue_file);
  std::cout << "signature   "
            << (unsigned_.empty() ? "verifies"
                                  : unsigned_ +
                                        ": players that require signatures "
                                        "refuse this catalogue")
            << "\n";
  if (args.assets) {
    std::cout << AssetTable(
        ReadBundleAssets(catalogue, catalogue_file.parent_path(), bundle_ext, settings.mainKey));
  }
  if (!graph) return;
  WriteGraph(dot_file, args.svg_file, dot);
  if (!dot_file.empty()) std::cout << "dependency graph written to " << dot_file << "\n";
  if (!args.svg_file.empty()) std::cout << "rendered to " << args.svg_file << "\n";
}

const Registration inspect{[](CLI::App& app) {
  auto args = std::make_shared<InspectArgs>();
  CLI::App* command = app.add_subcommand(
      "inspect",
      "Summarise the catalogue of a package, remote root, hot-fix or player's data directory");
  command
      ->add_option("PACKAGE_OR_ROOT", args->location,
                   "Package, folder with a catalogue, or a player's data directory")
      ->required();
  command->add_option("--dot", args->dot_file,
                      "Write the dependency graph as DOT to this file (-: standard output)");
  command->add_option("--svg", args->svg_file, "Render the dependency graph to this SVG file");
  command->add_option("--settings", args->settings_file,
                      "Build settings file (default: the build's)");
  command->add_flag("--assets", args->assets, "List every bundle's assets with their sizes");
  // Inspect stays quick by default: one stat per file finds missing and wrong-sized files, and
  // reading every byte is asked for.
  command->add_flag("--digests", args->digests,
                    "Also read every bundle file and compare it with its catalogue digest");
  AddJsonFlag(*command, args->json);
  command->callback([args] { Inspect(*args); });
}};

}  // namespace

}  // namespace qm::tools
