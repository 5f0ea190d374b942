// The roof of QuillmereMainApp: the creation sequence, the version gate and game entry.
#include <string>

#include "crypto/sha256.h"
#include "engine/asset_bundle.h"
#include "engine/code_module.h"
#include "engine/culture.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/player_prefs.h"
#include "engine/resources.h"
#include "engine/text_settings.h"
#include "engine/ui_package.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "launcher/quillmere_main_app.h"
#include "sdk/main_sdk.h"
#include "strings/build_keys.h"
#include "strings/main_const.h"
#include "strings/start_up_stop.h"

using QuillmereMain::MainConst;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::MainSdk;

std::map<std::string, std::any> QuillmereMainApp::objects;
engine::Handle<engine::AssetBundle> QuillmereMainApp::_codeAssetBundle;

namespace {

// The module bytes inside the code bundle; a name the system fixes, not a table text.
constexpr const char* kModuleAssetName = "QuillmereStart.dll.bytes";
// Constant-string ids of the signature asset's name and of the two refusal messages.
constexpr std::int32_t kSignatureAssetNameId = 109;
constexpr std::int32_t kSignatureMissingId = 110;
constexpr std::int32_t kSignatureInvalidId = 111;

// Logs why the game cannot enter and tells the host through the typed event.
void StopStart(QuillmereMain::StartUpStopKind kind, const std::string& message) {
  engine::Log::Error(message);
  QuillmereMain::StartUpStops::Report(kind, message);
}

}  // namespace

const engine::Handle<engine::AssetBundle>& QuillmereMainApp::CodeAssetBundle() {
  return _codeAssetBundle;
}

bool QuillmereMainApp::_useAbMode() {
  return AceHotFixResManager::IsAbMode();
}

std::int32_t QuillmereMainApp::LastVersionCode() {
  return engine::PlayerPrefs::GetInt(MainConst::AceLastVersionCode(), -1);
}

void QuillmereMainApp::LastVersionCode(std::int32_t value) {
  engine::PlayerPrefs::SetInt(MainConst::AceLastVersionCode(), value);
  engine::PlayerPrefs::Save();
}

void QuillmereMainApp::Awake() {
  // Keys that anyone with the repository has protect nothing; a player built with them says so
  // at every start, before anything else it logs.
  if (auto warning = QuillmereMain::BuildKeys::DevelopmentKeysWarning(); !warning.empty()) {
    engine::Log::Warning(warning);
  }
  LoadConstStrings();
  try {
    engine::Culture::SetCurrent(MainConst::en());
  } catch (const std::exception& error) {
    engine::Log::Error(error.what());
  }
  if (MainSdk::IsAndroid() || MainSdk::IsIOS()) {
    engine::Log::SetStackTraceLogType(engine::LogType::Log, engine::StackTraceLogType::None);
  }
  MainSdk::Init();
  CheckVersion();
  AceHotFixResManager::Init([this] { StartGame(); });
  // A plain function is one loader object for the whole process, so every launcher installs
  // the same one.
  engine::TextSettings::SetLoader(&QuillmereMainApp::LoadTextSettings);
}

void QuillmereMainApp::Start() {
  engine::DontDestroyOnLoad(gameObject());
}

engine::Handle<engine::TextSettings> QuillmereMainApp::LoadTextSettings(const std::string& name) {
  auto settings = AceHotFixResManager::LoadAsset<engine::TextSettings>(name, "");
  LogDebug(-1030, -1044, {static_cast<bool>(settings), name});
  return settings;
}

void QuillmereMainApp::CheckVersion() {
  std::int32_t last = LastVersionCode();
  std::int32_t app = MainSdk::GetAppVersion();
  LogDebug(-1002, -1036, {last, app});
  if (last == app) return;
  LogDebug(-1002, -1037);
  AceHotFixResManager::ClearDir(AceHotFixResManager::HotFixLastDir());
  AceHotFixResManager::ClearDir(AceHotFixResManager::HotFixCurDir());
  LastVersionCode(app);
}

void QuillmereMainApp::StartGame() {
  MainSdk::Dispose();
  if (AceHotFixResManager::IsAbMode()) {
    engine::UIPackage::SetResourceLoader([](const std::string& name, const std::string& extension,
                                            const std::string& type,
                                            engine::ReleaseMode& releaseMode) {
      return AceHotFixResManager::LoadFuiAsset(name, extension, type, releaseMode);
    });
    // The UI package's font lookup falls back to the same bundles.
    engine::UIPackage::SetAssetLookup(
        [](const std::string& path, const std::string& extension, const std::string& type) {
          return AceHotFixResManager::LoadAsset(path, extension, type);
        });
  }
  LoadGameDll();
  RunMain();
}

void QuillmereMainApp::LoadGameDll() {
  LogDebug(-1030, -1041);
  InitApkVersion();
  if (_useAbMode() && !gameStartAss) LoadSignedModule();
  if (_codeAssetBundle) {
    engine::Resources::UnloadAsset(_dllTextAsset);
    engine::Resources::UnloadAsset(_versionTextAsset);
    _dllTextAsset.reset();
    _versionTextAsset.reset();
    engine::GC::Collect();
  }
  LogDebug(-1030, -1042);
}

void QuillmereMainApp::LoadSignedModule() {
  // A missing code bundle or module asset leaves the module unloaded; RunMain reports it.
  if (!_codeAssetBundle) return;
  if (!_codeAssetBundle->Contains(kModuleAssetName)) return;
  auto signature = _codeAssetBundle->LoadAsset<engine::TextAsset>(GetString(kSignatureAssetNameId));
  if (!signature) {
    StopStart(QuillmereMain::StartUpStopKind::BadSignature, GetString(kSignatureMissingId));
    return;
  }
  // The module's bytes pass from the bundle through the digest into the loader's file a piece
  // at a time, so they are never whole in memory; none of them runs before the signature
  // verifies, and a read that fails part way (a damaged entry shows at its end) loads nothing.
  qm::Sha256 digest;
  engine::CodeModuleImage image;
  bool read =
      _codeAssetBundle->ReadAssetBytes(kModuleAssetName, engine::AssetTypeName<engine::TextAsset>(),
                                       [&](std::span<const std::uint8_t> piece) {
                                         digest.Update(piece);
                                         image.Append(piece);
                                       });
  if (!read) return;
  bool valid = VerifyModuleSignature(digest.Finish(), signature->bytes());
  engine::Resources::UnloadAsset(signature);
  if (!valid) {
    StopStart(QuillmereMain::StartUpStopKind::BadSignature, GetString(kSignatureInvalidId));
    return;
  }
  try {
    gameStartAss = image.Load();
  } catch (const engine::CodeModuleError& error) {
    // The error still reaches the engine as the start's exception; the host learns the stop now.
    QuillmereMain::StartUpStops::Report(QuillmereMain::StartUpStopKind::NoModule, error.what());
    throw;
  }
}

void QuillmereMainApp::InitApkVersion() {
  if (!_useAbMode()) return;
  // Where a platform forbids downloaded native code, the build takes the module the package
  // shipped, and a hot-fix changes assets and scripts only.
  auto bundle = QuillmereMain::BuildKeys::CodeModulesFromPackageOnly()
                    ? AceHotFixResManager::LoadPackagedABCode(MainConst::gameCoreAsm())
                    : AceHotFixResManager::LoadABCode(MainConst::gameCoreAsm());
  LogDebug(-1030, -1040, {static_cast<bool>(bundle)});
  _codeAssetBundle = bundle;
}

void QuillmereMainApp::RunMain() {
  if (!gameStartAss) {
    StopStart(QuillmereMain::StartUpStopKind::NoModule, GetString(-1043));
    return;
  }
  const engine::CodeType* type = gameStartAss->GetType(MainConst::GameStart());
  if (type == nullptr) return;
  const engine::CodeMethod* method = type->GetMethod(MainConst::Main());
  if (method == nullptr) return;
  method->Invoke();
}
