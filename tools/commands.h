// The verbs of the quillmere tool and what they share. A verb's file defines a function that adds
// its subcommand to the app, and registers it with a namespace-scope Registration object; the
// app (RunTool) gives every verb the same conventions: unknown commands and options are usage
// errors with a "did you mean", `--help` shows each option's default, `--version` and `help
// COMMAND` work everywhere, and the exit statuses below mean the same for every verb. Output
// conventions (quiet, verbose, log file, JSON, terminal) are in tools/console.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace qm::tools {

using Install = std::function<void(CLI::App&)>;

std::vector<Install>& Commands();
// Registers a verb; use as a namespace-scope `const Registration r{[](CLI::App& app) {...}};`.
struct Registration {
  explicit Registration(Install install) { Commands().push_back(std::move(install)); }
};

// The tool's exit statuses, listed by `quillmere --help` and in README.
enum ExitStatus : int {
  kExitOk = 0,
  kExitFailed = 1,  // the command failed; the reason is on standard error
  kExitUsage = 2,   // unknown command or option, a missing or bad value
  // `run`: the game did not enter, and why.
  kExitBaseSetIncomplete = 3,  // no complete base set in the package or the hot-fix directories
  kExitNoModule = 4,           // the code bundle holds no game module that loads
  kExitBadSignature = 5,       // a required signature (module, package catalogue) fails
  kExitNotEntered = 6,         // the game did not enter before the frame limit or the wait ran out
  // `verify`: what the check found.
  kExitDamaged = 7,      // damaged bundle files (or a base part a start cannot use)
  kExitCannotCheck = 8,  // nothing to check against: no hot-fix directory or catalogue
  // `serve`: another server listens on the port asked for.
  kExitPortInUse = 9,
};

// The table of exit statuses as `--help` prints it.
std::string ExitStatusHelp();

// The exit status the running verb asks for (kExitOk unless it set one).
int ExitCode();
void SetExitCode(int code);

// Parses the command line, runs the verb and returns the exit status.
int RunTool(int argc, char** argv);

}  // namespace qm::tools
