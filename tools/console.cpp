#include "tools/console.h"

#include <fmt/chrono.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <stdexcept>

#include "tools/command_error.h"

namespace qm::tools {

void AddVerbosityOptions(CLI::App& command, Verbosity& verbosity) {
  auto* quiet = command.add_flag("-q,--quiet", verbosity.quiet, "Print only warnings and errors");
  auto* verbose = command.add_flag("-v,--verbose", verbosity.verbose,
                                   "Also print the detail lines (the full log)");
  // The exclusion works both ways: giving the two flags together is a parse error, whichever comes
  // first.
  quiet->excludes(verbose);
  command.add_option("--log-file", verbosity.logFile,
                     "Write every line, details included, to this file");
}

void AddJsonFlag(CLI::App& command, bool& json) {
  command.add_flag("--json", json, "Print the facts as one JSON document on standard output");
}

void PrintJson(const nlohmann::json& facts) {
  std::cout << facts.dump(2) << std::endl;
}

bool IsTerminal(std::FILE* stream) {
  return ::isatty(::fileno(stream)) == 1;
}

bool UseColour(std::FILE* stream) {
  if (!IsTerminal(stream)) return false;
  const char* no_colour = std::getenv("NO_COLOR");
  // An empty NO_COLOR counts as unset, so NO_COLOR=1 turns colour off and NO_COLOR= does not.
  if (no_colour != nullptr && *no_colour != '\0') return false;
  const char* term = std::getenv("TERM");
  return term == nullptr || std::string_view(term) != "dumb";
}

namespace {

const char* Code(Colour colour) {
  switch (colour) {
    case Colour::Green:
      return "\033[32m";
    case Colour::Yellow:
      return "\033[33m";
    case Colour::Red:
      return "\033[31m";
    case Colour::Bold:
      return "\033[1m";
  }
  return "";
}

std::string Painted(std::string_view text, Colour colour, bool on) {
  if (!on) return std::string(text);
  return Code(colour) + std::string(text) + "\033[0m";
}

}  // namespace

Console::Console(Verbosity verbosity)
    : verbosity_(std::move(verbosity)),
      out_terminal_(IsTerminal(stdout)),
      out_colour_(UseColour(stdout)),
      err_colour_(UseColour(stderr)) {
  if (!verbosity_.logFile.empty()) {
    log_ = std::make_unique<std::ofstream>(verbosity_.logFile, std::ios::trunc);
    if (!*log_) throw CommandError("cannot write the log file " + verbosity_.logFile);
  }
}

// The caller must hold mutex_; that is what keeps prefix, line and newline together when several
// threads print.
void Console::Write(std::FILE* stream, std::string_view prefix, std::string_view line) {
  ClearStatusLocked();
  std::fwrite(prefix.data(), 1, prefix.size(), stream);
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

void Console::ClearStatusLocked() {
  if (!status_shown_) return;
  // Returns to the first column and erases to the end of the line. status_shown_ is set only on a
  // terminal, so these codes never reach a pipe or a file.
  std::fputs("\r\033[K", stdout);
  std::fflush(stdout);
  status_shown_ = false;
}

void Console::LogOnly(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (log_) *log_ << LogTimestamp(std::chrono::system_clock::now()) << ' ' << line << std::endl;
}

std::string LogTimestamp(std::chrono::system_clock::time_point when) {
  // UTC with milliseconds, so that lines of runs on different machines and zones line up.
  auto millis = std::chrono::floor<std::chrono::milliseconds>(when);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", std::chrono::floor<std::chrono::seconds>(when),
                     millis.time_since_epoch().count() % 1000);
}

void Console::Say(std::string_view line) {
  // LogOnly takes the mutex itself and std::mutex is not recursive, so it must be called before
  // the lock below.
  LogOnly(line);
  std::lock_guard lock(mutex_);
  if (!verbosity_.quiet) Write(stdout, "", line);
}

void Console::Detail(std::string_view line) {
  Detail(line, line);
}

void Console::Detail(std::string_view line, std::string_view shown) {
  LogOnly(line);
  std::lock_guard lock(mutex_);
  if (verbosity_.verbose) Write(stdout, "", shown);
}

void Console::Warn(std::string_view line) {
  // The log gets the prefix without colour codes; only the screen's copy is painted.
  LogOnly(std::string("warning: ") + std::string(line));
  std::lock_guard lock(mutex_);
  std::fflush(stdout);
  Write(stderr, Painted("warning: ", Colour::Yellow, err_colour_), line);
}

void Console::Error(std::string_view line, std::string_view label) {
  std::string prefix = std::string(label) + ": ";
  LogOnly(prefix + std::string(line));
  std::lock_guard lock(mutex_);
  std::fflush(stdout);
  Write(stderr, Painted(prefix, Colour::Red, err_colour_), line);
}

void Console::Status(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (verbosity_.quiet || !out_terminal_) return;
  std::fputs("\r\033[K", stdout);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  // No newline was written, so the cursor is still on this line; the flag tells the next Write to
  // clear it first.
  status_shown_ = true;
}

void Console::Progress(std::string_view line) {
  if (out_terminal_) {
    Status(line);
  } else {
    Say(line);
  }
}

void Console::EndStatus() {
  std::lock_guard lock(mutex_);
  ClearStatusLocked();
}

}  // namespace qm::tools
