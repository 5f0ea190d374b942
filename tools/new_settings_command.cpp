// quillmere new-settings FILE [--from SETTINGS]: a studio's own build settings with fresh keys.
#include <CLI/CLI.hpp>

#include <iostream>

#include "pack/build_settings.h"
#include "pack/new_settings.h"
#include "tools/commands.h"

namespace qm::tools {

namespace {

// An empty from means that --from was not given.
struct NewSettingsArgs {
  std::string file;
  std::string from;
};

void NewSettings(const NewSettingsArgs& args) {
  auto model =
      args.from.empty() ? pack::BuildSettings::Default() : pack::BuildSettings::Load(args.from);
  pack::WriteNewSettings(model, args.file);
  // The written file is loaded again, so the key ids printed below are those that a later pack run
  // would read from it, not those of the model it was made from.
  auto made = pack::BuildSettings::Load(args.file);
  std::cout << "wrote " << args.file << " with fresh keys:\n";
  for (const auto& [key, id] : made.KeyIds()) std::cout << "  " << key << " " << id << "\n";
  std::cout << "Build the player with it (cmake -DQM_SETTINGS_FILE=" << args.file
            << ") and pack with --settings " << args.file
            << "; keep it and its private key file out of public reach.\n";
}

const Registration new_settings{[](CLI::App& app) {
  // CLI11 keeps references to the fields of args and fills them while parsing, after this lambda
  // has returned. The shared pointer copied into the callback keeps the struct alive until then.
  auto args = std::make_shared<NewSettingsArgs>();
  CLI::App* command = app.add_subcommand(
      "new-settings", "Write a studio's own build settings file with fresh random keys");
  command->add_option("FILE", args->file, "The settings file to write (must not exist)")
      ->required();
  command->add_option("--from", args->from,
                      "Take the texts and other members from this settings file (default: the "
                      "tool's own)");
  command->callback([args] { NewSettings(*args); });
}};

}  // namespace

}  // namespace qm::tools
