// How every quillmere verb talks to a person, one small mechanism for all of them:
//
// - Console: the verb's account on standard output and its warnings and errors on standard
//   error. `--quiet` leaves only warnings and errors, `--verbose` adds the detail lines, and
//   `--log-file FILE` receives every line, details included, whatever the screen shows, each
//   after its UTC time.
// - Colour and redrawn lines only on a terminal (and colour not under NO_COLOR or TERM=dumb);
//   a pipe or a file gets plain lines, one per update.
// - `--json`: commands that print facts print them as one JSON document instead.
//
// A Console may be used from several threads; each line is written whole.
#pragma once

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace CLI {
class App;
}

namespace qm::tools {

struct Verbosity {
  bool quiet = false;
  bool verbose = false;
  std::string logFile;  // empty: no log file
};

// Adds --quiet, --verbose and --log-file FILE to a verb (run and serve).
void AddVerbosityOptions(CLI::App& command, Verbosity& verbosity);
// Adds --json to a verb that prints facts.
void AddJsonFlag(CLI::App& command, bool& json);
// Writes `facts` to standard output, indented, with a final newline.
void PrintJson(const nlohmann::json& facts);

// Whether the stream is a terminal, and whether colour may be used on it.
bool IsTerminal(std::FILE* stream);
bool UseColour(std::FILE* stream);

enum class Colour { Green, Yellow, Red, Bold };

// The time a log-file line starts with: "2027-01-03T05:10:12.345Z".
std::string LogTimestamp(std::chrono::system_clock::time_point when);

class Console {
 public:
  // Opens the log file, if any; throws CommandError when it cannot be written.
  explicit Console(Verbosity verbosity = {});

  // A line of the account: shown unless quiet.
  void Say(std::string_view line);
  // A detail: shown with --verbose only; always in the log file.
  void Detail(std::string_view line);
  // A detail whose whole text goes to the log file and a shorter form to the screen.
  void Detail(std::string_view line, std::string_view shown);
  // A warning or an error: always shown, on standard error, marked (in colour on a terminal).
  void Warn(std::string_view line);
  void Error(std::string_view line, std::string_view label = "error");
  // Only into the log file (for lines a person never needs on the screen).
  void LogOnly(std::string_view line);
  // Redraws the terminal's current line in place (not quiet, terminal only); the next line of
  // any kind clears it first. Does nothing on a pipe, where updates would flood the output.
  void Status(std::string_view line);
  // A step of a progress that has few steps: redrawn on a terminal, a line of its own elsewhere.
  void Progress(std::string_view line);
  // Clears a redrawn status line.
  void EndStatus();

  const Verbosity& verbosity() const { return verbosity_; }
  bool outIsTerminal() const { return out_terminal_; }

 private:
  void Write(std::FILE* stream, std::string_view prefix, std::string_view line);
  void ClearStatusLocked();

  Verbosity verbosity_;
  std::unique_ptr<std::ofstream> log_;
  bool out_terminal_;
  bool out_colour_;
  bool err_colour_;
  bool status_shown_ = false;
  std::mutex mutex_;
};

}  // namespace qm::tools
