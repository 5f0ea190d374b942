// The example game's code module. Its entry point (QuillmereGame.GameStart.Main) looks up the
// welcome text by resource path, which opens the text's bundle and the bundles it depends on,
// reports what it found on the engine log, and asks the player to quit.
//
// What it expects of the project: a text asset at resource path "Texts/Welcome" with the
// extension ".txt" (bundle "resources_texts") in the base group, whose bundle depends on at least
// one other bundle there (bundles of other groups arrive by download, after start-up).
#include <algorithm>
#include <string>
#include <vector>

#include "engine/code_module_abi.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/resources.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "launcher/quillmere_main_app.h"

namespace {

using QuillmereMain::AceHotFix::AceHotFixResManager;

constexpr const char* kWelcomePath = "Texts/Welcome";
constexpr const char* kWelcomeExtension = ".txt";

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

void Main() {
  std::vector<std::string> before = OpenBundles();
  auto welcome = AceHotFixResManager::LoadAsset<engine::TextAsset>(kWelcomePath, kWelcomeExtension);
  std::vector<std::string> opened;
  for (const auto& name : OpenBundles()) {
    if (!std::binary_search(before.begin(), before.end(), name)) opened.push_back(name);
  }
  std::string bundle = AceHotFixResManager::AssetAddressOf(kWelcomePath, kWelcomeExtension).bundle;
  std::vector<std::string> dependencies;
  for (const auto& name : opened) {
    if (name != bundle) dependencies.push_back(name);
  }
  if (welcome) {
    engine::Log::Info("example game: " + std::string(kWelcomePath) + kWelcomeExtension + " from " +
                      bundle + " (" + std::to_string(welcome->bytes().size()) +
                      " bytes): " + welcome->text());
  } else {
    engine::Log::Error("example game: " + std::string(kWelcomePath) + kWelcomeExtension +
                       " not found");
  }
  engine::Log::Info("example game: dependencies opened with it: " + Joined(dependencies));
  engine::Log::Info("example game: code bundle open: " +
                    std::string(QuillmereMainApp::CodeAssetBundle() ? "yes" : "no"));
  engine::Application::Quit();
}

const CodeModuleMethod kMethods[] = {{"Main", &Main}};
const CodeModuleType kTypes[] = {{"QuillmereGame.GameStart", kMethods, 1}};
const CodeModuleListing kListing = {engine::kCodeModuleAbiVersion, kTypes, 1};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CodeModuleListing*
QuillmereCodeModuleListing() {
  return &kListing;
}
