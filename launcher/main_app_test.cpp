#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "crypto/ed25519.h"
#include "crypto/module_signature.h"
#include "engine/asset_bundle.h"
#include "engine/code_module.h"
#include "engine/java_bridge.h"
#include "engine/player.h"
#include "engine/player_prefs.h"
#include "engine/text_settings.h"
#include "engine/ui_package.h"
#include "launcher/quillmere_main_app.h"
#include "pack/module_signing.h"
#include "sdk/main_sdk.h"
#include "strings/build_keys.h"
#include "testsupport/build_paths.h"
#include "testsupport/foreign_signature.h"
#include "testsupport/java_vm.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"

namespace {

using QuillmereMain::AceHotFix::MainSdk;

std::vector<std::uint8_t> Module(const std::string& name) {
  std::ifstream in(qmtest::BinaryDir() / "lib" / name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The test base set with a probe module (its entry logs "probe module entry N loader ...").
qm::pack::PackageSource SourceWith(std::optional<std::vector<std::uint8_t>> module) {
  auto source = qmtest::BaseSetSource();
  // Only entries that already carry a module are changed. Passing std::nullopt therefore strips
  // the module and leaves the rest of the base set as it was.
  for (auto& code : source.codes) {
    if (code.module) code.module = std::move(module);
  }
  return source;
}

std::vector<std::string> EntryLines(const qmtest::LogCapture& log) {
  std::vector<std::string> lines;
  for (const auto& message : log.messages(engine::LogType::Log)) {
    // Calling rfind with position 0 can only match at the start, so this is a prefix test.
    if (message.rfind("probe module entry", 0) == 0) lines.push_back(message);
  }
  return lines;
}

// A package fixture and a player for it; the launcher is created by Launch.
struct Launch {
  // Members are destroyed in reverse order: the handle first, then the player, and last the
  // fixture that supplied the player's settings.
  qmtest::PackageFixture fixture;
  std::unique_ptr<engine::Player> player;
  engine::Handle<QuillmereMainApp> app;

  explicit Launch(const qm::pack::PackageSource& source, bool warm = false,
                  engine::RuntimePlatform platform = engine::RuntimePlatform::LinuxPlayer,
                  void* javaVm = nullptr) {
    fixture.WritePackage(source);
    // A warm start finds the base set already in the last directory, so the game can be entered
    // during Create; otherwise the set must first be copied out of the package over later frames.
    if (warm) fixture.WriteDirectory(source, fixture.lastDir());
    auto settings = fixture.playerSettings();
    settings.platform = platform;
    settings.javaVm = javaVm;
    player = std::make_unique<engine::Player>(settings);
  }
  // The tests look at the launcher's effects right after this returns, without a Tick, so the
  // creation sequence has to run within the AddComponent call.
  void Create() {
    app = engine::GameObject::Create("QuillmereMainApp")->AddComponent<QuillmereMainApp>();
  }
  // Runs frames until the probe entry has run once, for at most five seconds (package copies
  // move on a transfer thread between frames).
  void TickUntilEntry(const qmtest::LogCapture& log) {
    // Running out of time is not reported here; the caller's check of EntryLines fails instead.
    // The steady clock keeps the limit unaffected by changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (EntryLines(log).empty() && std::chrono::steady_clock::now() < deadline) {
      player->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Plants a marker file whose survival tells whether the version gate cleared the directory.
  void Stale(const std::filesystem::path& dir) {
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "stale.ab") << "old";
  }
};

TEST(LauncherStart, FirstStartEntersTheGameAfterTheTextSettingsLoader) {
  Launch launch(SourceWith(Module("libqm_probe_module.so")));
  qmtest::LogCapture log;
  launch.Create();
  EXPECT_TRUE(EntryLines(log).empty());  // the base set is still being copied
  EXPECT_TRUE(engine::TextSettings::loader());
  launch.TickUntilEntry(log);
  EXPECT_EQ(EntryLines(log), (std::vector<std::string>{"probe module entry 1 loader installed"}));
  // A desktop run has both switches on, so the launcher's own lines are written.
  EXPECT_TRUE(MainSdk::IsLog);
  EXPECT_TRUE(MainSdk::IsTest);
  EXPECT_GT(log.count(engine::LogType::Log), 5);
  EXPECT_EQ(log.count(engine::LogType::Error), 0);
  // This tree is built with the repository's public keys, which every start says once, loudly.
  auto warnings = log.messages(engine::LogType::Warning);
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_EQ(warnings[0].rfind("DEVELOPMENT KEYS: ", 0), 0u) << warnings[0];
  EXPECT_TRUE(QuillmereMainApp::CodeAssetBundle());
  // The desktop answers -1 as its version code, the same as no stored value: nothing is stored.
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("AceLastVersionCode"));
  EXPECT_TRUE(engine::UIPackage::HasCustomResourceLoader());

  launch.player->Tick();
  EXPECT_TRUE(launch.app->gameObject()->survivesSceneChange());
  launch.app->RunMain();  // the game may enter again
  EXPECT_EQ(EntryLines(log).size(), 2u);
}

TEST(LauncherStart, WarmStartEntersTheGameBeforeTheTextSettingsLoader) {
  Launch launch(SourceWith(Module("libqm_probe_module.so")), /*warm=*/true);
  qmtest::LogCapture log;
  launch.Create();
  EXPECT_EQ(EntryLines(log), (std::vector<std::string>{"probe module entry 1 loader absent"}));
  EXPECT_TRUE(engine::TextSettings::loader());  // installed by the remaining creation step
}

TEST(LauncherStart, ModuleWithoutEntryTypeInvokesNothingQuietly) {
  Launch launch(SourceWith(Module("libqm_probe_module_other_type.so")), true);
  qmtest::LogCapture log;
  // The start is warm, so the entry would already have run by the time Create returns, and an
  // empty list needs no waiting.
  launch.Create();
  EXPECT_TRUE(EntryLines(log).empty());
  EXPECT_EQ(log.count(engine::LogType::Error), 0);
}

TEST(LauncherStart, ModuleWithoutEntryMethodInvokesNothingQuietly) {
  Launch launch(SourceWith(Module("libqm_probe_module_other_method.so")), true);
  qmtest::LogCapture log;
  launch.Create();
  EXPECT_TRUE(EntryLines(log).empty());
  EXPECT_EQ(log.count(engine::LogType::Error), 0);
  // A direct call takes the same quiet path: the module is there, but there is no method to
  // invoke.
  launch.app->RunMain();
  EXPECT_TRUE(EntryLines(log).empty());
}

TEST(LauncherStart, CodeBundleWithoutModuleReportsTheMissingModule) {
  Launch launch(SourceWith(std::nullopt), true);
  qmtest::LogCapture log;
  launch.Create();
  auto errors = log.messages(engine::LogType::Error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], launch.fixture.settings().texts["loges"]["-1043"]);
  launch.app->RunMain();
  // One error came from the start and one from this call, which makes two.
  EXPECT_EQ(log.count(engine::LogType::Error), 2);  // reported again, nothing retried
}

// A code bundle carrying the module bytes with `signature` (or none) beside them.
qm::pack::PackageSource UnsignedSource(std::optional<std::vector<std::uint8_t>> signature) {
  auto source = SourceWith(std::nullopt);
  auto settings = qm::pack::BuildSettings::Default();
  for (auto& code : source.codes) {
    // Only the code entry named by text 11 receives the probe module; the others stay without one.
    if (code.name != qm::pack::SettingsText(settings, 11)) continue;
    // Adding the module as a plain asset, not through the module field, lets the caller choose
    // what signature, if any, lies beside it.
    code.assets.push_back(
        {qm::pack::kModuleAssetName, "TextAsset", Module("libqm_probe_module.so")});
    if (signature) {
      code.assets.push_back(
          {qm::pack::ModuleSignatureAssetName(settings), "TextAsset", *signature});
    }
  }
  return source;
}

struct SignatureCase {
  const char* name;
  // Id in the names table of the text expected as the first error line.
  int reasonId;
  std::optional<std::vector<std::uint8_t>> signature;
};

class UnsignedModule : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(UnsignedModule, IsNeverLoaded) {
  Launch launch(UnsignedSource(GetParam().signature), true);
  qmtest::LogCapture log;
  // Taken before creation so that the test compares a difference and does not depend on the count
  // starting at zero.
  int loads = engine::CodeModule::LoadCount();
  launch.Create();
  EXPECT_TRUE(EntryLines(log).empty());
  EXPECT_EQ(engine::CodeModule::LoadCount(), loads);
  const auto& names = launch.fixture.settings().texts["names"];
  const auto& loges = launch.fixture.settings().texts["loges"];
  // Exactly two errors, in this order: first why the module was refused, then the missing-module
  // text, because game entry is still attempted without a module.
  EXPECT_EQ(log.messages(engine::LogType::Error),
            (std::vector<std::string>{names[std::to_string(GetParam().reasonId)], loges["-1043"]}));
}

// A genuine signature by the build's key, but over the bytes 1, 2, 3, so it fails only because the
// digest differs.
std::vector<std::uint8_t> OtherSignature() {
  std::vector<std::uint8_t> other{1, 2, 3};
  return qm::pack::SignModule(qm::pack::BuildSettings::Default(), other);
}

// The probe module's signature file made by a key the build does not trust, naming `keyId`.
std::vector<std::uint8_t> StrangersSignature(const std::string& keyId) {
  auto message = qm::ModuleSignedMessage(qm::ModuleDigest(Module("libqm_probe_module.so")),
                                         QuillmereMain::BuildKeys::GameId());
  return qm::ModuleSignatureFile(qmtest::SignWithAnotherKey(message), keyId);
}

std::string FirstModuleKeyId() {
  return qm::KeyIdOf(QuillmereMain::BuildKeys::ModuleSigningPublicKeys().at(0));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnsignedModule,
    ::testing::Values(SignatureCase{"Missing", 110, std::nullopt},
                      SignatureCase{"OfOtherBytes", 111, OtherSignature()},
                      SignatureCase{"Garbage", 111, std::vector<std::uint8_t>(64, 7)},
                      SignatureCase{"ByAnUnlistedKey", 111, StrangersSignature("0123456789abcdef")},
                      SignatureCase{"ByAStrangerUnderATrustedKeysId", 111,
                                    StrangersSignature(FirstModuleKeyId())}),
    [](const auto& info) { return std::string(info.param.name); });

// The probe module's signature file made by the second module key of the repository's settings,
// which lists two, as a studio's do while it moves to a new key.
std::vector<std::uint8_t> SecondKeysSignature() {
  auto settings = qm::pack::BuildSettings::Default();
  EXPECT_EQ(qm::pack::TrustedModuleKeys(settings).size(), 2u);
  settings.raw["module_signing_private_key_file"] =
      (qmtest::SourceDir() / "settings" / "dev_module_signing_key_2.pem").string();
  auto signature = qm::pack::SignModule(settings, Module("libqm_probe_module.so"));
  EXPECT_EQ(std::string(signature.end() - 16, signature.end()),
            qm::KeyIdOf(qm::pack::TrustedModuleKeys(settings).at(1)));
  return signature;
}

void ExpectLoaded(const std::vector<std::uint8_t>& signature) {
  Launch launch(UnsignedSource(signature), true);
  qmtest::LogCapture log;
  int loads = engine::CodeModule::LoadCount();
  launch.Create();
  EXPECT_EQ(EntryLines(log), (std::vector<std::string>{"probe module entry 1 loader absent"}));
  EXPECT_EQ(engine::CodeModule::LoadCount(), loads + 1);
  EXPECT_EQ(log.count(engine::LogType::Error), 0);
}

TEST(SignedModule, ASignatureByTheSecondListedKeyLoads) {
  auto signature = SecondKeysSignature();
  ASSERT_EQ(signature.size(), qm::kModuleSignatureFileBytes);
  ExpectLoaded(signature);
}

// Code bundles of earlier releases carry the bare signature, which names no key.
TEST(SignedModule, ABareSignatureLoadsUnderAnyListedKey) {
  auto signature = SecondKeysSignature();
  signature.resize(qm::kModuleSignatureBytes);
  ExpectLoaded(signature);
}

// --- The version gate ---

TEST(VersionGate, FirstStartOnAndroidClearsBothDirectoriesAndStoresTheVersion) {
  void* vm = qmtest::TestJavaVm({"-Dqmtest.versionCode=42"});
  Launch launch(SourceWith(Module("libqm_probe_module.so")), true, engine::RuntimePlatform::Android,
                vm);
  launch.Stale(launch.fixture.curDir());
  launch.Stale(launch.fixture.lastDir());
  qmtest::LogCapture log;
  launch.Create();
  EXPECT_FALSE(std::filesystem::exists(launch.fixture.curDir() / "stale.ab"));
  EXPECT_FALSE(std::filesystem::exists(launch.fixture.lastDir() / "stale.ab"));
  EXPECT_EQ(engine::PlayerPrefs::GetInt("AceLastVersionCode", -1), 42);
  // The last directory was emptied, so the base set came from the package in later frames.
  launch.TickUntilEntry(log);
  EXPECT_EQ(EntryLines(log).size(), 1u);
  EXPECT_FALSE(MainSdk::IsLog);  // Android without a test configuration
}

TEST(VersionGate, SameVersionKeepsTheDirectories) {
  void* vm = qmtest::TestJavaVm({"-Dqmtest.versionCode=42"});
  Launch launch(SourceWith(Module("libqm_probe_module.so")), true, engine::RuntimePlatform::Android,
                vm);
  launch.Stale(launch.fixture.curDir());
  engine::PlayerPrefs::SetInt("AceLastVersionCode", 42);
  engine::PlayerPrefs::Save();
  qmtest::LogCapture log;
  launch.Create();
  EXPECT_TRUE(std::filesystem::exists(launch.fixture.curDir() / "stale.ab"));
  EXPECT_EQ(EntryLines(log).size(), 1u);  // warm start: the game entered at once
}

TEST(VersionGate, NativeLayerWithoutAnAnswerStoresNothing) {
  void* vm = qmtest::TestJavaVm({"-Dqmtest.descriptor={}"});
  Launch launch(SourceWith(Module("libqm_probe_module.so")), true, engine::RuntimePlatform::Android,
                vm);
  launch.Stale(launch.fixture.curDir());
  qmtest::LogCapture log;
  launch.Create();
  EXPECT_EQ(log.count(engine::LogType::Error), 1);  // the descriptor lacks its bridge member
  EXPECT_TRUE(std::filesystem::exists(launch.fixture.curDir() / "stale.ab"));
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("AceLastVersionCode"));
}

TEST(VersionGate, IosClearsOnTheFirstStartOnly) {
  Launch launch(SourceWith(Module("libqm_probe_module.so")), true,
                engine::RuntimePlatform::IPhonePlayer);
  launch.Stale(launch.fixture.curDir());
  // The stored 0 equals what iOS reports, so the gate sees no change; 0 is a real value here,
  // distinct from the -1 of an absent key.
  engine::PlayerPrefs::SetInt("AceLastVersionCode", 0);  // a start has stored iOS's 0 before
  engine::PlayerPrefs::Save();
  launch.Create();
  EXPECT_TRUE(std::filesystem::exists(launch.fixture.curDir() / "stale.ab"));
  EXPECT_EQ(engine::PlayerPrefs::GetInt("AceLastVersionCode", -1), 0);
}

TEST(VersionGate, IosFirstStartStoresZero) {
  Launch launch(SourceWith(Module("libqm_probe_module.so")), true,
                engine::RuntimePlatform::IPhonePlayer);
  launch.Stale(launch.fixture.curDir());
  launch.Create();
  EXPECT_FALSE(std::filesystem::exists(launch.fixture.curDir() / "stale.ab"));
  // An absent key reads as -1, which differs from 0, so the first start clears and stores. The
  // default of -1 in this check tells a stored 0 from nothing stored.
  EXPECT_EQ(engine::PlayerPrefs::GetInt("AceLastVersionCode", -1), 0);
}

// The first start clears both hot-fix directories; one planted as a link to a folder outside
// the data directory is removed as a link, and nothing outside is deleted.
TEST(VersionGate, ClearingALinkedHotFixDirectoryDeletesNothingOutside) {
  Launch launch(SourceWith(Module("libqm_probe_module.so")), false,
                engine::RuntimePlatform::IPhonePlayer);
  std::filesystem::path outside = launch.fixture.root() / "outside";
  launch.Stale(outside);
  std::filesystem::create_directories(launch.fixture.lastDir().parent_path());
  std::filesystem::create_directory_symlink(outside, launch.fixture.lastDir());
  qmtest::LogCapture log;
  launch.Create();
  EXPECT_TRUE(std::filesystem::exists(outside / "stale.ab"));
  EXPECT_FALSE(std::filesystem::is_symlink(launch.fixture.lastDir()));
  auto errors = log.messages(engine::LogType::Error);
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find(launch.fixture.lastDir().string() + " is a symbolic link"),
            std::string::npos)
      << errors[0];
  launch.TickUntilEntry(log);
  EXPECT_EQ(EntryLines(log).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(outside / "stale.ab"));
}

}  // namespace
