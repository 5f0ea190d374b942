// quillmere run: starts the launcher in the headless player against a package and a data
// directory, and runs frames until the game asks to quit or a limit is reached. A start whose game
// never enters ends with an exit status that says why (tools/commands.h) and a one-line reason:
// at once when the launcher has refused it, else when the frame limit runs out or the launcher
// has made no progress for the wait.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/player.h"
#include "hotfix/stale_bundles.h"
#include "launcher/quillmere_main_app.h"
#include "tools/commands.h"
#include "tools/console.h"
#include "tools/option_checks.h"
#include "tools/run_account.h"

namespace qm::tools {

namespace {

struct RunOptions {
  std::string package;
  std::string data;
  std::string platform = "desktop";
  int frames = 0;
  int fps = 60;
  double wait = 60;
  Verbosity verbosity;
};

engine::RuntimePlatform PlatformNamed(const std::string& name) {
  if (name == "android") return engine::RuntimePlatform::Android;
  if (name == "ios") return engine::RuntimePlatform::IPhonePlayer;
  return engine::RuntimePlatform::LinuxPlayer;
}

// Keeps the log listener for the run's lifetime.
class ListenerScope {
 public:
  explicit ListenerScope(RunAccount& account)
      : id_(engine::Log::AddListener(
            [&account](const std::string& message, const engine::StackTrace&,
                       engine::LogType type) { account.OnLog(message, type); })) {
    engine::Log::SetConsoleOutput(false);
  }
  ~ListenerScope() { engine::Log::RemoveListener(id_); }
  ListenerScope(const ListenerScope&) = delete;
  ListenerScope& operator=(const ListenerScope&) = delete;

 private:
  int id_;
};

void Run(const RunOptions& options) {
  Console console(options.verbosity);
  std::filesystem::create_directories(options.data);
  engine::PlayerSettings settings{.platform = PlatformNamed(options.platform),
                                  .packagePath = options.package,
                                  .persistentDataPath = options.data};
  engine::Player player(settings);
  // The first lookup loads the constant-string table, so the account knows the launcher's texts
  // before the launcher's first line.
  RunAccount account(console);
  ListenerScope listening(account);
  console.Say("quillmere run: package " + options.package + ", data " + options.data +
              ", platform " + options.platform);
  auto root = engine::GameObject::Create("QuillmereMainApp");
  root->AddComponent<QuillmereMainApp>();
  // Without a frame limit the player runs until the game quits. Frames are paced like a device's,
  // so transfers and background reads move between them as they would there.
  int limit = options.frames > 0 ? options.frames : std::numeric_limits<int>::max();
  auto frame_time = std::chrono::nanoseconds(options.fps > 0 ? 1000000000 / options.fps : 0);
  auto next = std::chrono::steady_clock::now();
  double last_progress = player.time();
  int frames = 0;
  std::optional<RunOutcome> failure;
  while (!player.quitRequested() && frames < limit) {
    player.Tick();
    ++frames;
    if (account.AfterFrame()) last_progress = player.time();
    if (!account.entered()) {
      failure = account.Refusal();
      if (!failure && options.wait > 0 && player.time() - last_progress >= options.wait) {
        failure = account.NotEntered(
            fmt::format("the launcher made no progress for {:g} s", options.wait));
      }
      if (failure) break;
    }
    // The pause belongs between frames: after the last one it would only delay the exit.
    if (frames >= limit || player.quitRequested()) break;
    next += frame_time;
    std::this_thread::sleep_until(next);
  }
  if (!failure && !account.entered()) {
    failure = account.NotEntered(player.quitRequested()
                                     ? std::string("the game quit")
                                     : fmt::format("the frame limit of {} frames ran out", frames));
  }
  console.EndStatus();
  if (failure) {
    console.Error("quillmere run: " + failure->reason);
    SetExitCode(failure->status);
    return;
  }
  console.Say(account.Summary(frames, player.time(), player.quitRequested()));
  const auto& freed = QuillmereMain::AceHotFix::internal::StaleBundles::FreedInThisProcess();
  console.Say("quillmere run: freed " + std::to_string(freed.removed.size()) +
              " stale bundle files (" + std::to_string(freed.bytes) + " bytes)");
}

const Registration run{[](CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* command = app.add_subcommand(
      "run", "Start the launcher in the headless player against a package and a data directory");
  command->add_option("--package", options->package, "Package folder (resources/, streaming/)")
      ->required()
      ->check(CLI::ExistingDirectory);
  command->add_option("--data", options->data, "Persistent data directory (made if missing)")
      ->required();
  command->add_option("--platform", options->platform, "Platform the player plays")
      ->check(CLI::IsMember({"desktop", "android", "ios"}));
  command->add_option("--frames", options->frames, "Stop after this many frames (0: no limit)")
      ->check(NonNegative());
  command->add_option("--fps", options->fps, "Frames per second (0: as fast as possible)")
      ->check(NonNegative());
  command
      ->add_option("--wait", options->wait,
                   "Give up when the game has not entered and the launcher made no progress for "
                   "this many seconds of engine time (0: wait for ever)")
      ->check(NonNegative());
  AddVerbosityOptions(*command, options->verbosity);
  command->callback([options] { Run(*options); });
}};

}  // namespace

}  // namespace qm::tools
