#include "tools/commands.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <iostream>

#include "pack/build_settings.h"
#include "pack/closest_name.h"
#include "strings/build_keys.h"
#include "strings/library_version.h"
#include "tools/console.h"

namespace qm::tools {

// The list is a local static so that it exists at the first call. Registration objects in other
// source files may be constructed in any order relative to this one, and a namespace-scope vector
// might not be ready for them.
std::vector<Install>& Commands() {
  static std::vector<Install> commands;
  return commands;
}

namespace {

int exit_code = kExitOk;

std::string VersionText() {
  std::string text =
      fmt::format("quillmere {} (libquillmere {})\n", QM_TOOL_VERSION, qm::LibraryVersion());
  try {
    auto settings = pack::BuildSettings::Default();
    text += "build settings " + settings.file.string() + "\n";
    for (const auto& [key, id] : settings.KeyIds()) text += fmt::format("  {:<20} {}\n", key, id);
  } catch (const std::exception& error) {
    text += std::string("build settings: ") + error.what() + "\n";
  }
  if (auto keys = QuillmereMain::BuildKeys::DevelopmentKeys(); !keys.empty()) {
    text += fmt::format(
        "DEVELOPMENT KEYS: libquillmere is built with the repository's public {}; not for "
        "shipping\n",
        keys);
  }
  return text;
}

const Registration version{[](CLI::App& app) {
  app.add_subcommand("version", "Print the tool's and the library's version and the key ids")
      ->callback([] { std::cout << VersionText(); });
}};

// `help [COMMAND]`: the same as `--help` of the app or of that command.
const Registration help{[](CLI::App& app) {
  auto topic = std::make_shared<std::string>();
  CLI::App* command = app.add_subcommand("help", "Print the help of the tool or of a command");
  command->add_option("COMMAND", *topic, "The command to explain");
  command->callback([&app, topic] {
    if (topic->empty()) {
      // App::help() would show the help of the command being run, `help` itself.
      std::cout << app.get_formatter()->make_help(&app, "quillmere", CLI::AppFormatMode::Normal);
      return;
    }
    CLI::App* sub = nullptr;
    try {
      sub = app.get_subcommand(*topic);
    } catch (const CLI::OptionNotFound&) {
      throw CLI::ValidationError("help", "unknown command \"" + *topic + "\"");
    }
    std::cout << sub->help("quillmere");
  });
}};

std::vector<std::string> CommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // With a filter, CLI11 returns every subcommand that passes it; without one it returns just
  // those parsed on this command line, as UsageMessage needs.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

std::vector<std::string> OptionNames(const CLI::App& command) {
  std::vector<std::string> names;
  for (const CLI::Option* option : command.get_options()) {
    for (const auto& name : option->get_lnames()) names.push_back("--" + name);
    for (const auto& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// The clearest message for a parse error: a word CLI11 could not place comes first, since a
// misspelled option often also leaves a required one missing.
std::string UsageMessage(const CLI::App& app, const CLI::ParseError& error) {
  for (const auto& word : app.remaining()) {
    // Words with a leading dash are left for the last loop, so that an unknown command is reported
    // ahead of an unknown option.
    if (word.empty() || word[0] == '-') continue;
    return "unknown command \"" + word + "\"" + pack::DidYouMean(word, CommandNames(app)) +
           "; the commands are listed by quillmere --help";
  }
  for (const CLI::App* sub : app.get_subcommands()) {
    for (const auto& word : sub->remaining()) {
      // Cuts off an attached value, so --jsn=1 is looked up as --jsn. Without an equals sign find
      // gives npos and the whole word is kept.
      std::string name = word.substr(0, word.find('='));
      // A lone dash is no option name and is reported as an unexpected argument.
      if (name.size() > 1 && name[0] == '-') {
        return "unknown option \"" + name + "\" for " + sub->get_name() +
               pack::DidYouMean(name, OptionNames(*sub)) + "; see quillmere " + sub->get_name() +
               " --help";
      }
      return "unexpected argument \"" + word + "\" for " + sub->get_name() + "; see quillmere " +
             sub->get_name() + " --help";
    }
  }
  for (const auto& word : app.remaining()) {
    return "unknown option \"" + word + "\"" + pack::DidYouMean(word, OptionNames(app)) +
           "; see quillmere --help";
  }
  return error.what();
}

}  // namespace

std::string ExitStatusHelp() {
  return fmt::format(
      "Exit statuses:\n"
      "  {}  success\n"
      "  {}  the command failed; the reason is on standard error\n"
      "  {}  usage error: unknown command or option, a missing or bad value\n"
      "  {}  run: the base set is incomplete (the game did not enter)\n"
      "  {}  run: no game module loads from the code bundle\n"
      "  {}  run: a signature the build requires (the game module's or the package catalogue's) "
      "is missing or does not verify\n"
      "  {}  run: the game did not enter before --frames or --wait ran out\n"
      "  {}  verify: damaged bundle files were found, or the current directory is unfinished\n"
      "  {}  verify: nothing to check: no hot-fix directory or no catalogue that loads\n"
      "  {}  serve: the port is in use by another server\n",
      int{kExitOk}, int{kExitFailed}, int{kExitUsage}, int{kExitBaseSetIncomplete},
      int{kExitNoModule}, int{kExitBadSignature}, int{kExitNotEntered}, int{kExitDamaged},
      int{kExitCannotCheck}, int{kExitPortInUse});
}

int ExitCode() {
  return exit_code;
}
void SetExitCode(int code) {
  exit_code = code;
}

int RunTool(int argc, char** argv) {
  CLI::App app{"quillmere: build, serve, inspect and run hot-fix packages"};
  app.name("quillmere");
  app.require_subcommand(1);
  app.set_version_flag("--version", VersionText);
  // Every option shows its default in --help; verbs created below inherit this.
  app.option_defaults()->always_capture_default();
  for (const auto& install : Commands()) install(app);
  // Set after the verbs are made, so that only the tool's own help lists the statuses.
  app.footer("\n" + ExitStatusHelp());
  try {
    // The verbs run inside this call, so the handlers below also catch what they throw. ParseError
    // has to come first, since it derives from std::exception too.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help and --version end the parse with a status of 0.
    if (error.get_exit_code() == 0) return app.exit(error);
    std::cerr << "quillmere: " << UsageMessage(app, error) << "\n";
    return kExitUsage;
  } catch (const std::exception& error) {
    // One line per problem, each marked as the tool's.
    std::string what = error.what();
    std::size_t start = 0;
    // For "a\nb", of length 3, start goes 0, 2, 4 and two lines are printed. The test includes
    // equality so that an empty message still prints one marked line.
    while (start <= what.size()) {
      std::size_t end = std::min(what.find('\n', start), what.size());
      std::cerr << "quillmere: " << std::string_view(what).substr(start, end - start) << "\n";
      start = end + 1;
    }
    return kExitFailed;
  }
  return ExitCode();
}

}  // namespace qm::tools
