// qm_crash_driver: the program that the crash tests kill. It plays one of two roles:
//   qm_crash_driver download PACKAGE DATA ROOT_URL GROUP
//     starts the launcher like `quillmere run`, waits for the game's entry point, then fetches
//     GROUP from the remote root with the group download job and prints its outcome;
//   qm_crash_driver update PACKAGE DATA ROOT_URL
//     starts the launcher, then updates as a game does: fetches the remote catalogue and its
//     patch index into the current hot-fix directory, adopts it and downloads every group with
//     missing bundles;
//   qm_crash_driver start PACKAGE DATA
//     starts the launcher and, once the game's entry point ran, prints for every base-part
//     bundle of the registry "crash driver: bundle NAME MD5 opened|not opened" and ends;
//   qm_crash_driver prefs DATA KEY FIRST COUNT
//     stores KEY = FIRST, FIRST+1, ... COUNT times, printing "flushed N" after each Save.
// Every engine log entry is printed as one line on standard output. The roles that start the
// launcher also print "crash driver: libraries at entry: NAME ..." (every shared library mapped
// once the game's entry point ran), and the download role "crash driver: libraries after the
// download: NAME ..." at its end.
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/player_prefs.h"
#include "hotfix/ace_download.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/bundle_patch.h"
#include "launcher/quillmere_main_app.h"

namespace {

using QuillmereMain::AceHotFix::AceDownload;
using QuillmereMain::AceHotFix::AceHotFixDownloadManager;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::internal::BundlePatch;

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

// Prints the file names of the shared libraries mapped into this process, sorted.
void PrintLibraries(const std::string& when) {
  std::ifstream maps("/proc/self/maps");
  std::set<std::string> names;
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.rfind('/');
    if (slash == std::string::npos) continue;
    std::string name = line.substr(slash + 1);
    if (name.find(".so") != std::string::npos) names.insert(name);
  }
  std::cout << "crash driver: libraries " << when << ":";
  for (const auto& name : names) std::cout << " " << name;
  std::cout << std::endl;
}

// Starts the launcher and ticks until the game's entry point has run; false when it never did.
bool StartGame(engine::Player& player) {
  bool entered = false;
  int listener = engine::Log::AddListener(
      [&entered](const std::string& message, const engine::StackTrace&, engine::LogType) {
        if (message.rfind("probe module entry", 0) == 0) entered = true;
      });
  engine::GameObject::Create("QuillmereMainApp")->AddComponent<QuillmereMainApp>();
  bool started = TickUntil(
      player, [&] { return entered; }, 20);
  engine::Log::RemoveListener(listener);
  if (!started) std::cout << "crash driver: the game never started" << std::endl;
  if (started) PrintLibraries("at entry");
  return started;
}

// Runs a group download job over `groups` to its end; true when every file arrived.
bool DownloadGroups(engine::Player& player, const std::vector<std::string>& groups) {
  int outcome = -1;
  AceDownload job(
      groups, [](std::int64_t size) { std::cout << "crash driver: file " << size << std::endl; },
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
  return finished && outcome == 1;
}

int Update(const std::string& package, const std::string& data, const std::string& root) {
  engine::Player player({.packagePath = package, .persistentDataPath = data});
  if (!StartGame(player)) return 2;
  AceHotFixResManager::OssHotRootUrl = root;
  AceHotFixDownloadManager::Init();
  int fetched = -1;
  AceHotFixDownloadManager::Download(
      root + AceHotFixResManager::HotCfgFile(), AceHotFixResManager::HotFixCurCfgPath(),
      [&fetched](bool ok) { fetched = ok ? 1 : 0; }, 2);
  if (!TickUntil(
          player, [&] { return fetched >= 0; }, 30) ||
      fetched != 1) {
    std::cout << "crash driver: update failed: no catalogue" << std::endl;
    return 1;
  }
  // The patch index travels with the catalogue; a root without one answers 404 and bundles come
  // whole.
  int indexed = -1;
  AceHotFixDownloadManager::Download(
      root + BundlePatch::IndexFileName(), BundlePatch::HotFixCurIndexPath(),
      [&indexed](bool ok) { indexed = ok ? 1 : 0; }, 0);
  TickUntil(
      player, [&] { return indexed >= 0; }, 30);
  std::int32_t version = -1;
  AceHotFixResManager::RefreshAbCfg(version, AceHotFixResManager::HotFixCurDir());
  std::cout << "crash driver: adopted version " << version << std::endl;
  std::vector<std::string> groups;
  for (const auto& info : AceHotFixResManager::AbHotFixInfos) {
    if (std::find(groups.begin(), groups.end(), info->group) == groups.end()) {
      groups.push_back(info->group);
    }
  }
  bool complete = DownloadGroups(player, groups);
  std::cout << "crash driver: update " << (complete ? "complete" : "failed") << std::endl;
  return complete ? 0 : 1;
}

int Start(const std::string& package, const std::string& data) {
  engine::Player player({.packagePath = package, .persistentDataPath = data});
  if (!StartGame(player)) return 2;
  for (const auto& info : AceHotFixResManager::AbPathInfos) {
    if (info->group != QuillmereMainApp::GetString(18)) continue;
    // The code bundles open through LoadABCode; the others as a game's look-up opens them.
    bool opened = info->name == QuillmereMainApp::GetString(11)
                      ? static_cast<bool>(AceHotFixResManager::LoadABCode(info->name))
                      : static_cast<bool>(AceHotFixResManager::LoadAbRes(info->name));
    std::cout << "crash driver: bundle " << info->name << " " << info->md5 << " "
              << (opened ? "opened" : "not opened") << std::endl;
  }
  std::cout << "crash driver: started" << std::endl;
  return 0;
}

int Download(const std::string& package, const std::string& data, const std::string& root,
             const std::string& group) {
  engine::Player player({.packagePath = package, .persistentDataPath = data});
  if (!StartGame(player)) return 2;
  AceHotFixResManager::OssHotRootUrl = root;
  AceHotFixDownloadManager::Init();
  bool complete = DownloadGroups(player, {group});
  PrintLibraries("after the download");
  std::cout << "crash driver: download " << (complete ? "complete" : "failed") << std::endl;
  return complete ? 0 : 1;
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
  if (role == "update" && argc == 5) return Update(argv[2], argv[3], argv[4]);
  if (role == "start" && argc == 4) return Start(argv[2], argv[3]);
  if (role == "prefs" && argc == 6) {
    return Prefs(argv[2], argv[3], std::stoi(argv[4]), std::stoi(argv[5]));
  }
  std::cerr << "usage: qm_crash_driver download PACKAGE DATA ROOT_URL GROUP\n"
               "       qm_crash_driver update PACKAGE DATA ROOT_URL\n"
               "       qm_crash_driver start PACKAGE DATA\n"
               "       qm_crash_driver prefs DATA KEY FIRST COUNT\n";
  return 64;
}
