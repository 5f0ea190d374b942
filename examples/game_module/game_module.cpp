// The example game's code module. Its entry point (QuillmereGame.GameStart.Main) creates the
// game's scene object with a host component and starts the game's stepped task, which walks,
// frame by frame, through what a game does with the launcher's services:
//   1. looks up the welcome text by resource path (its bundle opens with its dependencies);
//   2. updates from the remote roots named by QUILLMERE_REMOTE_ROOT with the library's update
//      helper: checks and adopts the remote catalogue, shows the size per group, asks, downloads
//      what is missing with a progress bar, reports which root served what and what was freed
//      (hot_fix_update.cpp);
//   3. preloads the "ui" group in the background with AceLoadAsync;
//   4. loads assets by resource path: a level, the downloadable content, a UI text;
//   5. plays music through the SoundManager, with clips loaded from a bundle (game_sound.cpp);
//   6. runs the Lua script Scripts/Hello.lua from a bundle (game_script.cpp);
//   7. prints a summary and asks the player to quit.
// Every line goes to the engine log, so `quillmere run` prints it.
//
// What it expects of the project (examples/project): the text "Texts/Welcome" .txt in the base
// group, whose bundle depends on another base bundle; "Levels/Level1" .json, "Dlc/Bonus" .json,
// "UI/Main/Title" .txt; the clip "Sounds/Chime" .wav (asset type AudioClip); the script
// "Scripts/Hello" .lua. Whatever is missing is reported, and the game goes on.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/code_module_abi.h"
#include "engine/game_object.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/resources.h"
#include "game_script.h"
#include "game_sound.h"
#include "hot_fix_update.h"
#include "hotfix/ace_hot_fix_host.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/ace_load_async.h"
#include "launcher/quillmere_main_app.h"

namespace example_game {

namespace {

using QuillmereMain::AceHotFix::AceHotFixHost;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::AceLoadAsync;

constexpr const char* kPreloadGroup = "ui";

void Say(const std::string& line) {
  engine::Log::Info("example game: " + line);
}

std::vector<std::string> OpenBundles() {
  std::vector<std::string> names;
  for (const auto& [name, bundle] : AceHotFixResManager::LoadedAbRes) {
    if (bundle) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text.empty() ? "none" : text;
}

// An asset's text without the line break its file ends with.
std::string TextOf(const engine::TextAsset& asset) {
  std::string text = asset.text();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// What the game did, for its closing summary.
struct Summary {
  UpdateReport update;
  bool preloaded = false;
  int assetsFound = 0;
  int assetsAsked = 0;
  std::string music = "not played";
  ScriptResult script;
};

// Step 1: the welcome text, the bundles opened with it, and whether the code bundle is open.
void ShowWelcome() {
  const std::string path = "Texts/Welcome";
  const std::string extension = ".txt";
  std::vector<std::string> before = OpenBundles();
  auto welcome = AceHotFixResManager::LoadAsset<engine::TextAsset>(path, extension);
  std::string bundle = AceHotFixResManager::AssetAddressOf(path, extension).bundle;
  std::vector<std::string> dependencies;
  for (const auto& name : OpenBundles()) {
    if (name != bundle && !std::binary_search(before.begin(), before.end(), name)) {
      dependencies.push_back(name);
    }
  }
  if (welcome) {
    Say(path + extension + " from " + bundle + " (" + std::to_string(welcome->bytes().size()) +
        " bytes): " + TextOf(*welcome));
  } else {
    engine::Log::Error("example game: " + path + extension + " not found");
  }
  Say("dependencies opened with it: " + Joined(dependencies));
  Say("code bundle open: " + std::string(QuillmereMainApp::CodeAssetBundle() ? "yes" : "no"));
}

// Step 3: preloads a group's bundles off the main thread, reporting progress as it changes.
engine::Task Preload(std::string group, Summary* summary) {
  auto outcome = std::make_shared<std::optional<bool>>();
  AceLoadAsync reader({group}, [outcome](bool ok) { *outcome = ok; });
  if (reader.isDownFinish()) {
    Say("preload of group " + group + ": nothing to load");
    summary->preloaded = true;
    co_return;
  }
  Say("preloading group " + group + ": " + std::to_string(reader.TotalLength()) + " bytes");
  reader.Begin();
  std::int64_t shown = 0;
  while (!outcome->has_value()) {
    if (reader.DownLoadLength() != shown) {
      shown = reader.DownLoadLength();
      Say("preloading group " + group + ": " + std::to_string(shown) + " of " +
          std::to_string(reader.TotalLength()) + " bytes");
    }
    co_await engine::NextFrame{};
  }
  summary->preloaded = **outcome;
  Say("preload of group " + group + (**outcome ? " done" : " failed") + ": " +
      std::to_string(reader.DownLoadLength()) + " of " + std::to_string(reader.TotalLength()) +
      " bytes");
}

// Step 4: one asset by resource path, with the bundle and catalogue version it came from.
void ShowAsset(const std::string& path, const std::string& extension, Summary& summary) {
  ++summary.assetsAsked;
  auto asset = AceHotFixResManager::LoadAsset<engine::TextAsset>(path, extension);
  std::string bundle = AceHotFixResManager::AssetAddressOf(path, extension).bundle;
  if (!asset) {
    engine::Log::Error("example game: " + path + extension + " not found (bundle " + bundle + ")");
    return;
  }
  ++summary.assetsFound;
  Say(path + extension + " from " + bundle + " of hot-fix version " +
      std::to_string(AceHotFixResManager::HotFixVersion) + ": " + TextOf(*asset));
}

// Step 5: music through the sound manager; its start step applies in the next frame.
engine::Task PlayMusic(engine::Handle<SoundManager> manager, Summary* summary) {
  manager->PlayBGM("Chime", "Sounds");
  co_await engine::NextFrame{};
  summary->music = DescribeSource(*manager->BGMSource[0]);
  Say("music source: " + summary->music);
}

engine::Task PlayExampleGame(engine::Handle<AceHotFixHost> host) {
  auto summary = std::make_shared<Summary>();
  ShowWelcome();
  co_await engine::NextFrame{};

  summary->update.versionBefore = AceHotFixResManager::HotFixVersion;
  if (auto roots = RemoteRootsFromEnvironment(); !roots.empty()) {
    auto update = host->StartCoroutine(UpdateFromRemoteRoots(roots, &summary->update));
    co_await update;
  } else {
    Say(std::string("no remote root (set ") + kRemoteRootVariable +
        "): playing what is local, hot-fix version " +
        std::to_string(AceHotFixResManager::HotFixVersion));
  }

  auto preload = host->StartCoroutine(Preload(kPreloadGroup, summary.get()));
  co_await preload;

  ShowAsset("Levels/Level1", ".json", *summary);
  ShowAsset("Dlc/Bonus", ".json", *summary);
  ShowAsset("UI/Main/Title", ".txt", *summary);
  co_await engine::NextFrame{};

  auto manager = CreateSoundManager();
  auto music = host->StartCoroutine(PlayMusic(manager, summary.get()));
  co_await music;

  summary->script = RunBundledScript("Scripts/Hello", ".lua");
  Say("effect source after the script: " + DescribeSource(*manager->SoundSource[0]));

  const UpdateReport& update = summary->update;
  std::string version = std::to_string(update.versionBefore) + " -> " +
                        std::to_string(AceHotFixResManager::HotFixVersion);
  Say("summary: hot-fix version " + version + "; downloaded " + std::to_string(update.arrived) +
      " of " + std::to_string(update.files) + " files (" + std::to_string(update.bytes) +
      " bytes), copied " + std::to_string(update.copied) + " from the package (" +
      std::to_string(update.copiedBytes) + " bytes)" +
      (update.complete ? ", every bundle local" : "") + "; preload of " + kPreloadGroup +
      (summary->preloaded ? " done" : " failed") + "; " + std::to_string(summary->assetsFound) +
      " of " + std::to_string(summary->assetsAsked) + " assets found; music " +
      summary->music.substr(0, summary->music.find(',')) + "; script printed " +
      std::to_string(summary->script.printed.size()) + " lines" +
      (summary->script.ok ? "" : " and failed"));
  engine::Application::Quit();
}

void Main() {
  auto object = engine::GameObject::Create("ExampleGame");
  engine::DontDestroyOnLoad(object);
  auto host = object->AddComponent<AceHotFixHost>();
  host->StartCoroutine(PlayExampleGame(host));
}

const CodeModuleMethod kMethods[] = {{"Main", &Main}};
const CodeModuleType kTypes[] = {{"QuillmereGame.GameStart", kMethods, 1}};
const CodeModuleListing kListing = {engine::kCodeModuleAbiVersion, kTypes, 1};

}  // namespace

}  // namespace example_game

extern "C" __attribute__((visibility("default"))) const CodeModuleListing*
QuillmereCodeModuleListing() {
  return &example_game::kListing;
}
