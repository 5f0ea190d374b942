#include <gtest/gtest.h>

#include <fstream>

#include "crypto/xxtea.h"
#include "engine/bundle_builder.h"
#include "engine/player.h"
#include "engine/resources.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "testsupport/fault_file_backend.h"
#include "testsupport/http_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::DuplicateBundleError;
using Manager = AceHotFixResManager;

// The stream is a temporary, so it is flushed and closed when the statement ends and the next call
// can read the whole file.
void WriteBytes(const fs::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

// A registry built from a directory holding the base set and a few more bundles.
class Registry : public ::testing::Test {
 protected:
  // Order matters: the late file has to be gone before RefreshAbCfg looks the files up, or it
  // would not land in AbHotFixInfos.
  void SetUp() override {
    auto source = qmtest::BaseSetSource(2);
    source.groups.push_back(
        {"game",
         true,
         {qmtest::TextBundle("resources_ui", {{"Panel", "panel"}}, {"resources_atlas"}),
          qmtest::TextBundle("resources_atlas", {{"Atlas", "atlas"}}),
          qmtest::TextBundle("resources_secret", {{"Key", "k"}}, {}, true),
          qmtest::TextBundle("resources_late", {{"Late", "late"}})}});
    // The empty group name is what puts this entry in AbPlatformRes.
    source.groups.push_back({"", true, {qmtest::TextBundle("resources_plat", {{"P", "p"}})}});
    built_ = fixture_.WriteDirectory(source, fixture_.lastDir());
    for (const auto& bundle : built_.bundles) {
      if (bundle.name == "resources_late") {
        // The bundle's bytes are kept before its file is deleted, so that a test can put the file
        // back later.
        late_ = bundle;
        fs::remove(fixture_.lastDir() / bundle.fileName);
      }
    }
    fixture_.WritePackage(qmtest::BaseSetSource(1));
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
    std::int32_t version = 0;
    Manager::RefreshAbCfg(version, fixture_.lastDir().string());
    EXPECT_EQ(version, 2);
  }

  qmtest::PackageFixture fixture_;
  qm::pack::BuiltPackage built_;
  qm::pack::BuiltBundle late_;
  // Declared after `fixture_` and so destroyed before it, while the fixture that supplied its
  // settings still exists.
  std::unique_ptr<engine::Player> player_;
};

TEST_F(Registry, FillsEntriesListsAndVersionFields) {
  // Four entries come from the base set, four from the "game" group and one from the unnamed
  // group.
  EXPECT_EQ(Manager::AbPathInfos.size(), 9u);
  std::vector<std::string> order;
  for (const auto& info : Manager::AbPathInfos) order.push_back(info->name);
  // Registry order is the catalogue's codes first, then each group's entries in turn, so a code
  // entry leads and the last group's only bundle ends the list.
  EXPECT_EQ(order.front(), "aot_meta_asm");
  EXPECT_EQ(order.back(), "resources_plat");
  const auto& core = **Manager::AbPathInfos.find("game_core_asm");
  EXPECT_EQ(core.group, "base");
  EXPECT_FALSE(core.ent);
  EXPECT_TRUE((*Manager::AbPathInfos.find("resources_shaders"))->ent);
  ASSERT_EQ(Manager::AbPlatformRes.size(), 1u);
  EXPECT_EQ(Manager::AbPlatformRes[0]->name, "resources_plat");
  ASSERT_EQ(Manager::AbHotFixInfos.size(), 1u);
  // Compares the references themselves: the list must share the map's entry, not hold an equal
  // copy.
  EXPECT_EQ(Manager::AbHotFixInfos[0], *Manager::AbPathInfos.find("resources_late"));
  EXPECT_EQ(Manager::PlatformVersion, "LinuxPlayer");
  EXPECT_EQ(Manager::PlatformCode, 7);
  std::string ui_file;
  for (const auto& bundle : built_.bundles) {
    if (bundle.name == "resources_ui") ui_file = bundle.fileName;
  }
  // GetABName gives the file's stem, so adding the extension must yield the name the package
  // builder chose.
  EXPECT_EQ(Manager::GetABName("resources_ui") + ".ab", ui_file);
  EXPECT_EQ(Manager::GetABResPath("resources_ui"),
            (fixture_.lastDir() / (Manager::GetABName("resources_ui") + ".ab")).string());
  // Lookup is case-sensitive, and GetABName does not lower the name for the caller.
  EXPECT_EQ(Manager::GetABName("Resources_UI"), "");
  EXPECT_EQ(Manager::GetABResPath("nothing"), "");
}

TEST_F(Registry, OpensEachBundleOnceUntilItIsUnloaded) {
  // The later checks compare against this starting count, because opens made earlier may already
  // be in it.
  int opens = engine::AssetBundle::FileOpenCount();
  auto first = Manager::LoadAbRes("resources_atlas");
  ASSERT_TRUE(first);
  EXPECT_EQ(Manager::LoadAbRes("resources_atlas"), first);
  EXPECT_EQ(engine::AssetBundle::FileOpenCount(), opens + 1);
  auto atlas = first->LoadAsset<engine::TextAsset>("Atlas");
  Manager::UnLoadedAbRes("resources_atlas");
  // Unload(true) also ends the bundle's loaded assets, so handles taken earlier compare equal to
  // null although nobody reset them.
  EXPECT_TRUE(first == nullptr);
  EXPECT_TRUE(atlas == nullptr);
  auto again = Manager::LoadAbRes("resources_atlas");
  ASSERT_TRUE(again);
  EXPECT_EQ(engine::AssetBundle::FileOpenCount(), opens + 2);
  EXPECT_FALSE(Manager::LoadAbRes("resources_unknown"));
  EXPECT_FALSE(Manager::LoadedAbRes.contains("resources_unknown"));
}

// For an unencrypted bundle LoadAbRes records even a failed open. The empty handle then answers
// later calls, and the restored file is not tried until the record is erased.
TEST_F(Registry, AMissingFileStaysNothingUntilTheRecordIsForgotten) {
  qmtest::LogCapture log;
  EXPECT_FALSE(Manager::LoadAbRes("resources_late"));
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
  WriteBytes(fixture_.lastDir() / late_.fileName, late_.bytes);
  EXPECT_FALSE(Manager::LoadAbRes("resources_late"));
  // The record holds an empty handle here; UnLoadedAbRes skips the unload for it but still erases
  // the entry.
  Manager::UnLoadedAbRes("resources_late");
  EXPECT_TRUE(Manager::LoadAbRes("resources_late"));
}

TEST_F(Registry, EncryptedBundlesAreDecryptedInMemoryAndAMissingOneIsNothing) {
  int memory_opens = engine::AssetBundle::MemoryOpenCount();
  int collections = engine::GC::CollectionCount();
  auto secret = Manager::LoadAbRes("resources_secret");
  ASSERT_TRUE(secret);
  EXPECT_EQ(secret->LoadAsset<engine::TextAsset>("Key")->text(), "k");
  // An encrypted bundle is read and decrypted first, then opened from memory, with one collection
  // afterwards.
  EXPECT_EQ(engine::AssetBundle::MemoryOpenCount(), memory_opens + 1);
  EXPECT_EQ(engine::GC::CollectionCount(), collections + 1);

  std::string shaders = Manager::GetABResPath("resources_shaders");
  // Saved so that the same encrypted file can be put back after the check for a missing one.
  auto shader_bytes = qmtest::ReadFileBytes(shaders);
  fs::remove(shaders);
  {
    qmtest::LogCapture log;
    EXPECT_FALSE(Manager::LoadAbRes("resources_shaders"));
    // This path resolves to resources_shaders as well, so it tries the file a second time and logs
    // a second error.
    EXPECT_FALSE(Manager::LoadAsset<engine::TextAsset>("shaders/shadervariants"));
    // One entry per look-up, naming the bundle and its file.
    ASSERT_EQ(log.count(engine::LogType::Error), 2);
    EXPECT_NE(log.messages(engine::LogType::Error)[0].find(shaders), std::string::npos);
    EXPECT_FALSE(Manager::LoadedAbRes.contains("resources_shaders"));
  }
  // Not recorded, so the file is opened once it has arrived.
  WriteBytes(shaders, shader_bytes);
  EXPECT_TRUE(Manager::LoadAbRes("resources_shaders"));
  // Without this the open bundle would be returned from its record and the garbage bytes would
  // never be read.
  Manager::UnLoadedAbRes("resources_shaders");
  // Bytes that do not decrypt under the main key give no bundle, recorded like a failed open.
  WriteBytes(shaders, qmtest::BytesOf("garbage!"));
  qmtest::LogCapture log;
  EXPECT_FALSE(Manager::LoadAbRes("resources_shaders"));
  // Here the file exists but cannot be decrypted, so the empty handle is recorded, unlike the
  // missing file above.
  EXPECT_TRUE(Manager::LoadedAbRes.contains("resources_shaders"));
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
}

// Both ways of handing in a bundle give precedence to an existing record and refuse a name the
// registry does not hold. An entry made by hand, such as `unknown`, is therefore not enough to
// register anything.
TEST_F(Registry, BundlesFromTheCallerAreRecordedOnlyForKnownUnrecordedNames) {
  const auto& ui = **Manager::AbPathInfos.find("resources_ui");
  auto opened = Manager::LoadAbRes("resources_ui");
  engine::BundleBuilder other;
  other.AddText("Other", qmtest::BytesOf("o"));
  EXPECT_EQ(Manager::LoadAbRes(ui, other.Build()), opened);  // data ignored
  auto stranger = engine::AssetBundle::LoadFromMemory(other.Build());
  // The name already has a record, so this changes nothing and the next load still returns
  // `opened`.
  Manager::SetAbRes(ui, stranger);
  EXPECT_EQ(Manager::LoadAbRes("resources_ui"), opened);
  Manager::AbInfo unknown{.name = "resources_nowhere"};
  Manager::SetAbRes(unknown, stranger);
  EXPECT_FALSE(Manager::LoadedAbRes.contains("resources_nowhere"));
  EXPECT_FALSE(Manager::LoadAbRes(unknown, other.Build()));
  EXPECT_TRUE(stranger);  // neither recorded nor closed

  const auto& atlas = **Manager::AbPathInfos.find("resources_atlas");
  // Known and not yet recorded, so the handle is accepted and the following load returns it
  // without opening the bundle's own file.
  Manager::SetAbRes(atlas, stranger);
  EXPECT_EQ(Manager::LoadAbRes("resources_atlas"), stranger);
}

TEST_F(Registry, RefreshKeepsOpenBundlesAndADuplicateNameEndsTheBuild) {
  auto atlas = Manager::LoadAbRes("resources_atlas");
  // The package build refuses duplicates, so the catalogue is changed by hand.
  auto cfg = fixture_.WriteDirectory(qmtest::BaseSetSource(3), fixture_.curDir()).catalogue;
  // Repeats a base-set entry in a later group, so the four original entries are in the registry
  // before the duplicate is met.
  cfg.groups.push_back({"again", {cfg.groups[0].reses[1]}});
  // Gives the catalogue a real dependency, so the check below shows that the lists were left
  // unbuilt rather than merely empty.
  cfg.groups[0].reses[0].parents = {"resources_fonts"};
  std::ofstream(fixture_.curDir() / "res_cfg.txt", std::ios::trunc) << cfg.ToFileText();
  std::int32_t version = 0;
  EXPECT_THROW(Manager::RefreshAbCfg(version, fixture_.curDir().string()), DuplicateBundleError);
  EXPECT_EQ(Manager::AbPathInfos.size(), 4u);
  // The new catalogue does not name resources_atlas; it is still found because LoadAbRes consults
  // its records before the registry, and a refresh leaves them alone.
  EXPECT_EQ(Manager::LoadAbRes("resources_atlas"), atlas);
  // No dependency lists were built, so loading from resources_shaders opens nothing else.
  EXPECT_TRUE(Manager::LoadAsset<engine::TextAsset>("shaders/shadervariants"));
  EXPECT_FALSE(Manager::LoadedAbRes.contains("resources_fonts"));

  // The registry is cleared and the version set to -1 before the catalogue is read, so a failed
  // read leaves both in that state and not as they were.
  EXPECT_THROW(Manager::RefreshAbCfg(version, (fixture_.root() / "nowhere").string()),
               fs::filesystem_error);
  EXPECT_EQ(version, -1);
  EXPECT_TRUE(Manager::AbPathInfos.empty());
}

// A code bundle is nested: the outer file holds one text asset named after its md5, whose
// decrypted bytes are the inner bundle. The failures below stop at successive stages of that path.
TEST_F(Registry, LoadABCodeOpensTheInnerBundleOrGivesNothingForEachMissingPiece) {
  auto code = Manager::LoadABCode("game_core_asm");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->LoadAsset<engine::TextAsset>("QuillmereStart.dll.bytes")->text(), "module");
  // LoadABCode leaves LoadedAbRes alone, so its caller holds the result and a second call would
  // open the file again.
  EXPECT_FALSE(Manager::LoadedAbRes.contains("game_core_asm"));

  int opens = engine::AssetBundle::FileOpenCount();
  EXPECT_FALSE(Manager::LoadABCode("no_such_code"));
  // An unknown name returns before any file is touched.
  EXPECT_EQ(engine::AssetBundle::FileOpenCount(), opens);

  std::string path = Manager::GetABResPath("aot_meta_asm");
  std::string md5 = Manager::GetABName("aot_meta_asm");
  qmtest::LogCapture log;
  engine::BundleBuilder no_text;
  // The outer bundle opens, but its asset does not have the md5 name that is looked for.
  no_text.AddText("unrelated", qmtest::BytesOf("x"));
  WriteBytes(path, no_text.Build());
  EXPECT_FALSE(Manager::LoadABCode("aot_meta_asm"));

  engine::BundleBuilder wrong_key;
  // The asset name is right this time, so the load gets as far as decryption and fails there.
  wrong_key.AddText(md5 + ".bytes",
                    QuillmereMainTea::Encrypt(no_text.Build(), std::string("another key")));
  WriteBytes(path, wrong_key.Build());
  EXPECT_FALSE(Manager::LoadABCode("aot_meta_asm"));

  fs::remove(path);
  EXPECT_FALSE(Manager::LoadABCode("aot_meta_asm"));
  // The capture has been running since before the first failure, so this also shows that a missing
  // text asset and a wrong key log no error.
  EXPECT_EQ(log.count(engine::LogType::Error), 1);  // the engine's, for the missing file
}

}  // namespace

namespace {

// A build that takes code modules from its package only opens the package's code bundle, even
// when a hot-fix left another one in the registry, and names the one it passed over.
// A file missing from the current directory that the last one holds unchanged gets a second name
// there; when the directory's sync fails, the build still takes it, with a warning, since
// nothing is reported durable on the strength of it.
TEST(SharedFromLast, AFailedDirectorySyncLeavesTheSharedFileInTheRegistryWithAWarning) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::BaseSetSource(2);
  fixture.WritePackage(qmtest::BaseSetSource(1));
  auto built = fixture.WriteDirectory(source, fixture.curDir());
  fixture.WriteDirectory(source, fixture.lastDir());
  const auto& shared = built.bundles.back();
  fs::remove(fixture.curDir() / shared.fileName);
  auto files = std::make_shared<qmtest::FaultFileBackend>();
  auto settings = fixture.playerSettings();
  settings.files = files;
  engine::Player player(settings);
  qmtest::LogCapture log;
  files->FailDirectorySyncs(fixture.curDir(), 1);
  std::int32_t version = 0;
  ASSERT_EQ(Manager::HotFixCurDir(), fixture.curDir().string());
  EXPECT_NO_THROW(Manager::RefreshAbCfg(version, Manager::HotFixCurDir()));
  EXPECT_EQ(version, 2);
  EXPECT_TRUE(fs::exists(fixture.curDir() / shared.fileName));
  EXPECT_TRUE(Manager::AbHotFixInfos.empty());
  ASSERT_EQ(log.count(engine::LogType::Warning), 1);
  EXPECT_NE(log.messages(engine::LogType::Warning)[0].find("power loss"), std::string::npos);
}

TEST(PackagedCode, ThePackagesModuleIsOpenedWhateverAHotFixBrought) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource(1));
  auto hot_fix = qmtest::BaseSetSource(2);
  for (auto& code : hot_fix.codes) {
    if (code.module) code.module = std::vector<std::uint8_t>{'n', 'e', 'w'};
  }
  fixture.WriteDirectory(hot_fix, fixture.lastDir());
  engine::Player player(fixture.playerSettings());
  std::int32_t version = 0;
  Manager::RefreshAbCfg(version, fixture.lastDir().string());
  ASSERT_EQ(version, 2);
  auto Module = [](const engine::Handle<engine::AssetBundle>& code) -> std::string {
    if (!code) return "(none)";
    auto text = code->LoadAsset<engine::TextAsset>("QuillmereStart.dll.bytes");
    return text ? text->text() : "(no module)";
  };
  EXPECT_EQ(Module(Manager::LoadABCode("game_core_asm")), "new");

  qmtest::LogCapture log;
  EXPECT_EQ(Module(Manager::LoadPackagedABCode("game_core_asm")), "module");
  auto warnings = log.messages(engine::LogType::Warning);
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_NE(warnings[0].find(Manager::GetABResPath("game_core_asm")), std::string::npos)
      << warnings[0];
  EXPECT_EQ(Module(Manager::LoadPackagedABCode("no_such_code")), "(none)");
}

}  // namespace
