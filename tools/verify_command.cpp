// quillmere verify DATA_DIR [--repair] [--threads N] [--json] [--settings FILE]
#include <CLI/CLI.hpp>

#include <iostream>
#include <thread>

#include "pack/build_settings.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/install_check.h"
#include "tools/option_checks.h"

namespace qm::tools {

namespace {

// Adds the verify subcommand to the command line and carries it out. Parsing fills one set of
// arguments, which the callback hands to the check; its findings are then optionally repaired,
// printed as JSON or text, and turned into the exit status.
struct VerifyArgs {
  std::string dataDir;
  std::string settingsFile;
  // hardware_concurrency() may return 0 when the count is unknown, and max turns that into 1
  // thread.
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool repair = false;
  bool json = false;
};

void Verify(const VerifyArgs& args) {
  auto settings = args.settingsFile.empty() ? pack::BuildSettings::Default()
                                            : pack::BuildSettings::Load(args.settingsFile);
  InstallCheck check;
  try {
    check = CheckInstall(args.dataDir, settings, args.threads);
  } catch (const CannotCheckError& error) {
    if (args.json) PrintJson({{"whole", false}, {"checked", false}, {"reason", error.what()}});
    std::cerr << "quillmere: cannot check: " << error.what() << "\n";
    SetExitCode(kExitCannotCheck);
    return;
  }
  if (args.repair) RepairInstall(check, args.dataDir);
  if (args.json) {
    auto facts = InstallCheckJson(check);
    facts["checked"] = true;
    PrintJson(facts);
  } else {
    std::cout << FormatInstallCheck(check);
  }
  // What was found, also when --repair removed it: the files are missing until fetched again.
  if (!check.whole()) SetExitCode(kExitDamaged);
}

const Registration verify{[](CLI::App& app) {
  auto args = std::make_shared<VerifyArgs>();
  CLI::App* command = app.add_subcommand(
      "verify",
      "Check every bundle file of an installed data directory against its catalogue's sizes and "
      "digests");
  command->add_option("DATA_DIR", args->dataDir, "The player's persistent data directory")
      ->required();
  command->add_flag("--repair", args->repair,
                    "Remove the damaged files, so that the next start or download fetches them");
  command->add_option("--threads", args->threads, "Files checked at once")->check(Positive());
  command->add_option("--settings", args->settingsFile,
                      "Build settings file (default: the build's)");
  AddJsonFlag(*command, args->json);
  command->callback([args] { Verify(*args); });
}};

}  // namespace

}  // namespace qm::tools
