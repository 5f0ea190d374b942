// quillmere serve DIR [--port N] [--throttle BYTES_PER_SECOND] [--port-file FILE]
#include <CLI/CLI.hpp>

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "engine/safe_write.h"
#include "tools/command_error.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/static_server.h"

namespace qm::tools {

namespace {

// SIGINT and SIGTERM are blocked in every thread and taken by one thread with sigwait, which
// stops the server outside any signal handler; the main thread then finds the loop ended.
class StopOnSignals {
 public:
  StopOnSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
  }
  ~StopOnSignals() {
    if (!thread_.joinable()) return;
    // The watcher takes this one like any other, stops a server already stopped, and ends.
    if (!signalled_) pthread_kill(thread_.native_handle(), SIGTERM);
    thread_.join();
  }
  StopOnSignals(const StopOnSignals&) = delete;
  StopOnSignals& operator=(const StopOnSignals&) = delete;

  void Watch(StaticServer& server) {
    thread_ = std::thread([this, &server] {
      int signal = 0;
      sigwait(&signals_, &signal);
      signalled_ = true;
      server.Stop();
    });
  }

 private:
  sigset_t signals_;
  std::thread thread_;
  std::atomic<bool> signalled_{false};
};

// Filled by the option parser and read by Serve only after parsing. A port of 0 asks for a free
// one, a throttle of 0 or less means unlimited, and an empty port_file means none is written.
struct ServeArgs {
  std::string root;
  int port = 8080;
  std::int64_t throttle = 0;
  std::string port_file;
  Verbosity verbosity;
};

// A script waits for this file, so it appears whole (renamed into place) or the serve fails; its
// temporary file follows no link planted under its name.
void WritePortFile(const std::filesystem::path& file, int port) {
  std::string text = std::to_string(port) + "\n";
  try {
    engine::SafeWriteFile(file, std::vector<std::uint8_t>(text.begin(), text.end()));
  } catch (const std::exception& error) {
    throw CommandError("cannot write the port file " + file.string() + ": " + error.what());
  }
}

void Serve(const ServeArgs& args) {
  Console console(args.verbosity);
  if (!std::filesystem::is_directory(args.root)) {
    throw CommandError("not a directory: " + args.root);
  }
  StaticServer server({.root = args.root,
                       .port = args.port,
                       .bytesPerSecond = args.throttle,
                       .log = [&console](const std::string& line) { console.Say(line); }});
  // Blocked before the server's threads start, so that each of them inherits the mask; made
  // after the server, so that its watcher has ended before the server goes.
  StopOnSignals stop;
  try {
    server.Start();
  } catch (const PortInUseError& error) {
    console.Error(error.what());
    SetExitCode(kExitPortInUse);
    return;
  }
  stop.Watch(server);
  if (!args.port_file.empty()) WritePortFile(args.port_file, server.port());
  console.Say(
      "serving " + args.root + " at " + server.url() +
      (args.throttle > 0 ? " (throttled to " + std::to_string(args.throttle) + " B/s)" : ""));
  server.Wait();
}

const Registration serve{[](CLI::App& app) {
  // The options write into these fields during parsing, after this lambda has returned; the copy
  // held by the callback keeps them alive until then.
  auto args = std::make_shared<ServeArgs>();
  CLI::App* command = app.add_subcommand("serve", "Serve a remote root over HTTP on 127.0.0.1");
  command->add_option("DIR", args->root, "The remote root folder")->required();
  command->add_option("--port", args->port, "Port to listen on (0 picks a free one)")
      ->check(CLI::Range(0, 65535).description(""));
  command->add_option("--throttle", args->throttle,
                      "Limit each transfer to this many bytes per second");
  command->add_option("--port-file", args->port_file, "Write the port to this file once listening");
  AddVerbosityOptions(*command, args->verbosity);
  command->callback([args] { Serve(*args); });
}};

}  // namespace

}  // namespace qm::tools
