// qm_crash_driver: the program that the crash tests kill. It plays one of two roles:
//   qm_crash_driver download PACKAGE DATA ROOT_URL GROUP
//     starts the launcher like `quillmere run`, waits for the game's entry point, then fetches
//     GROUP from the remote root with the group download job and prints its outcome;
//   qm_crash_driver prefs DATA KEY FIRST COUNT
//     stores KEY = FIRST, FIRST+1, ... COUNT times, printing "flushed N" after each Save.
// Every engine log entry is printed as one line on standard output.
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/player_prefs.h"
#include "hotfix/ace_download.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "launcher/quillmere_main_app.h"

namespace {

using QuillmereMain::AceHotFix::AceDownload;
using QuillmereMain::AceHotFix::AceHotFixDownloadManager;
using QuillmereMain::AceHotFix::AceHotFixResManager;

void PrintLog() {
  engine::Log::SetConsoleOutput(false);
  engine::Log::AddListener([](const std::string& message, const engine::StackTrace&,
                              engine::LogType) { std::cout << message << std::endl; });
}

// Ticks at about 200 frames a second until `done` or `seconds` have passed.
template <class Done>
bool TickUntil(engine::Player& player, Done done, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    player.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

int Download(const std::string& package, const std::string& data, const std::string& root,
             const std::string& group) {
  engine::Player player({.packagePath = package, .persistentDataPath = data});
  bool entered = false;
  int listener = engine::Log::AddListener(
      [&entered](const std::string& message, const engine::StackTrace&, engine::LogType) {
        if (message.rfind("probe module entry", 0) == 0) entered = true;
      });
  engine::GameObject::Create("QuillmereMainApp")->AddComponent<QuillmereMainApp>();
  if (!TickUntil(
          player, [&] { return entered; }, 20)) {
    std::cout << "crash driver: the game never started" << std::endl;
    return 2;
  }
  engine::Log::RemoveListener(listener);
  AceHotFixResManager::OssHotRootUrl = root;
  AceHotFixDownloadManager::Init();
  int outcome = -1;
  AceDownload job(
      {group}, [](std::int64_t size) { std::cout << "crash driver: file " << size << std::endl; },
      [&outcome](bool complete) { outcome = complete ? 1 : 0; }, 3);
  job.Begin();
  bool finished = TickUntil(
      player,
      [&] {
        job.Tick();
        AceHotFixDownloadManager::Tick();
        return outcome >= 0;
      },
      60);
  std::cout << "crash driver: download " << (finished && outcome == 1 ? "complete" : "failed")
            << std::endl;
  return finished && outcome == 1 ? 0 : 1;
}

int Prefs(const std::string& data, const std::string& key, int first, int count) {
  engine::Player player({.persistentDataPath = data});
  for (int i = 0; i < count; ++i) {
    engine::PlayerPrefs::SetInt(key, first + i);
    engine::PlayerPrefs::Save();
    std::cout << "flushed " << first + i << std::endl;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  PrintLog();
  std::string role = argc > 1 ? argv[1] : "";
  if (role == "download" && argc == 6) return Download(argv[2], argv[3], argv[4], argv[5]);
  if (role == "prefs" && argc == 6) {
    return Prefs(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]));
  }
  std::cerr << "usage: qm_crash_driver download PACKAGE DATA ROOT_URL GROUP\n"
               "       qm_crash_driver prefs DATA KEY FIRST COUNT\n";
  return 64;
}
