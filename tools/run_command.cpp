// quillmere run: starts the launcher in the headless player against a package and a data
// directory, and runs frames until the game asks to quit or a frame limit is reached.
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <chrono>
#include <thread>

#include <filesystem>
#include <iostream>
#include <limits>
#include <memory>

#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/player.h"
#include "launcher/quillmere_main_app.h"
#include "tools/commands.h"

namespace qm::tools {

namespace {

struct RunOptions {
  std::string package;
  std::string data;
  std::string platform = "desktop";
  int frames = 0;
  int fps = 60;
};

engine::RuntimePlatform PlatformNamed(const std::string& name) {
  if (name == "android") return engine::RuntimePlatform::Android;
  if (name == "ios") return engine::RuntimePlatform::IPhonePlayer;
  return engine::RuntimePlatform::LinuxPlayer;
}

// Information lines (the launcher's log and the game's own lines) go to standard output,
// everything else to standard error, each entry on its own line. On a terminal each line first
// clears the current one, so that a status line the game redraws in place (a progress bar)
// gives way to log lines and never runs into them.
int PrintLogEntries() {
  engine::Log::SetConsoleOutput(false);
  const char* out_clear = ::isatty(STDOUT_FILENO) == 1 ? "\r\033[K" : "";
  const char* err_clear = ::isatty(STDERR_FILENO) == 1 ? "\r\033[K" : "";
  return engine::Log::AddListener([out_clear, err_clear](const std::string& message,
                                                         const engine::StackTrace&,
                                                         engine::LogType type) {
    switch (type) {
      case engine::LogType::Log:
        std::cout << out_clear << message << std::endl;
        break;
      case engine::LogType::Warning:
        std::cerr << err_clear << "warning: " << message << std::endl;
        break;
      case engine::LogType::Error:
      case engine::LogType::Assert:
        std::cerr << err_clear << "error: " << message << std::endl;
        break;
      case engine::LogType::Exception:
        std::cerr << err_clear << "exception: " << message << std::endl;
        break;
    }
  });
}

void Run(const RunOptions& options) {
  std::filesystem::create_directories(options.data);
  int listener = PrintLogEntries();
  engine::PlayerSettings settings{.platform = PlatformNamed(options.platform),
                                  .packagePath = options.package,
                                  .persistentDataPath = options.data};
  {
    engine::Player player(settings);
    auto root = engine::GameObject::Create("QuillmereMainApp");
    root->AddComponent<QuillmereMainApp>();
    // Without a frame limit the player runs until the game quits. Frames are paced like a
    // device's, so transfers and background reads move between them as they would there.
    int limit = options.frames > 0 ? options.frames : std::numeric_limits<int>::max();
    auto frame_time = std::chrono::nanoseconds(options.fps > 0 ? 1000000000 / options.fps : 0);
    auto next = std::chrono::steady_clock::now();
    int frames = 0;
    while (!player.quitRequested() && frames < limit) {
      player.Tick();
      ++frames;
      next += frame_time;
      std::this_thread::sleep_until(next);
    }
    std::cerr << "quillmere run: " << frames << " frames, "
              << (player.quitRequested() ? "the game quit" : "frame limit reached") << std::endl;
  }
  engine::Log::RemoveListener(listener);
}

const Registration run{[](CLI::App& app) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* command = app.add_subcommand(
      "run", "Start the launcher in the headless player against a package and a data directory");
  command->add_option("--package", options->package, "package folder (resources/, streaming/)")
      ->required()
      ->check(CLI::ExistingDirectory);
  command->add_option("--data", options->data, "persistent data directory (made if missing)")
      ->required();
  command->add_option("--platform", options->platform, "platform the player plays")
      ->check(CLI::IsMember({"desktop", "android", "ios"}));
  command->add_option("--frames", options->frames, "stop after this many frames (0: no limit)")
      ->check(CLI::NonNegativeNumber);
  command->add_option("--fps", options->fps, "frames per second (0: as fast as possible)")
      ->check(CLI::NonNegativeNumber);
  command->callback([options] { Run(*options); });
}};

}  // namespace

}  // namespace qm::tools
