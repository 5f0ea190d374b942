/*
 * Runs the reader of a cached core against a real file in a temporary data directory and checks
 * its result, its outputs and what it logs. Each test that reads a file first builds a
 * CachedCoreFixture, which sets up the player, and then a LogCapture to count the lines that
 * follow. A table covers accepted, quietly refused and logged inputs; two further tests cover the
 * version text and the bare comparison. The installed versions are 0 throughout.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/player.h"
#include "launcher/quillmere_main_app.h"
#include "pack/const_table.h"
#include "sdk/main_sdk.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

using QuillmereMain::AceHotFix::MainSdk;

struct CachedCoreFixture {
  // Declared before the player and so destroyed after it, which keeps the directories in place for
  // the player's whole life.
  qmtest::TempDir dir;
  std::unique_ptr<engine::Player> player;
  CachedCoreFixture() {
    qm::pack::WriteLauncherResources(qm::pack::BuildSettings::Default(), dir / "resources");
    std::filesystem::create_directories(dir / "data");
    player = std::make_unique<engine::Player>(
        engine::PlayerSettings{.packagePath = dir.path(), .persistentDataPath = dir / "data"});
  }
  void Write(const std::string& content) {
    // The name has to match the one the reader looks up under persistentDataPath. The stream
    // closes at the end of the statement, so the content is complete before a read.
    std::ofstream(dir / "data" / "game_core_asm.txt", std::ios::binary) << content;
  }
};

// `exceptionLines` tells a quiet refusal (0) from one that threw and was logged (1). `name`
// becomes part of the test's name, so it must be unique and alphanumeric.
struct CoreCase {
  const char* name;
  const char* content;
  bool accepted;
  int exceptionLines;
};

class CachedCore : public ::testing::TestWithParam<CoreCase> {};

TEST_P(CachedCore, ReadsOnlyValidNewerCores) {
  CachedCoreFixture fixture;
  fixture.Write(GetParam().content);
  qmtest::LogCapture log;
  // Start values that no accepted case produces, so an output written during a refusal shows up.
  std::int32_t version = -7;
  std::vector<std::uint8_t> bytes{9};
  std::string text = "untouched";
  EXPECT_EQ(QuillmereMainApp::ReadFileCacheGameStartContent(version, bytes, text),
            GetParam().accepted);
  EXPECT_EQ(log.count(engine::LogType::Exception), GetParam().exceptionLines);
  if (GetParam().accepted) {
    EXPECT_EQ(version, 12);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  } else {
    EXPECT_EQ(version, -7);
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(text, "untouched");
  }
}

// ApkLibVersion and ApkVersion hold 0; "AQID" is the Base64 form of the bytes 1, 2, 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, CachedCore,
    ::testing::Values(CoreCase{"Newer", "0,12,0,AQID", true, 0},
                      CoreCase{"ExtraFieldsIgnored", "0,12,0,AQID,more,fields", true, 0},
                      CoreCase{"SpacesAndSigns", " +0 ,\t12 , -3 ,AQID", true, 0},
                      CoreCase{"BelowLowestVersion", "0,12,1,AQID", false, 0},
                      CoreCase{"OtherLibrary", "1,12,0,AQID", false, 0},
                      CoreCase{"NotNewer", "0,0,0,AQID", false, 0},
                      CoreCase{"NoModuleField", "0,12,0", false, 1},
                      CoreCase{"TwoFields", "0,12", false, 0}, CoreCase{"Empty", "", false, 0},
                      CoreCase{"NotANumber", "0,twelve,0,AQID", false, 1},
                      CoreCase{"TwoSigns", "0,+-12,0,AQID", false, 1},
                      CoreCase{"TooLarge", "0,2147483648,0,AQID", false, 1},
                      CoreCase{"BadBase64", "0,12,0,A*ID", false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CachedCore, VersionTextAndLogLines) {
  CachedCoreFixture fixture;
  MainSdk::IsLog = true;
  qmtest::LogCapture log;
  std::int32_t version = 0;
  std::vector<std::uint8_t> bytes;
  std::string text;
  EXPECT_FALSE(QuillmereMainApp::ReadFileCacheGameStartContent(version, bytes, text));
  ASSERT_EQ(log.count(engine::LogType::Log), 1);  // no file: one line naming the path
  EXPECT_NE(log.messages(engine::LogType::Log)[0].find("game_core_asm.txt"), std::string::npos);

  fixture.Write("0,12,0,AQID");
  EXPECT_TRUE(QuillmereMainApp::ReadFileCacheGameStartContent(version, bytes, text));
  EXPECT_EQ(text, "[0,12,0]");
  // One line came from the missing file and one from the parsed versions; the accepted read adds
  // no other.
  EXPECT_EQ(log.count(engine::LogType::Log), 2);
}

// Each refusal breaks one condition: version 0 is not above 0, -1 is older, lowest version 1 is
// above the installed 0, and library -1 differs.
TEST(CachedCore, IsNewVersionComparesWithTheInstalledCore) {
  EXPECT_TRUE(QuillmereMainApp::IsNewVersion(0, 1, 0));
  EXPECT_TRUE(QuillmereMainApp::IsNewVersion(0, 1, -5));
  EXPECT_FALSE(QuillmereMainApp::IsNewVersion(0, 0, 0));
  EXPECT_FALSE(QuillmereMainApp::IsNewVersion(0, -1, -2));
  EXPECT_FALSE(QuillmereMainApp::IsNewVersion(0, 5, 1));
  EXPECT_FALSE(QuillmereMainApp::IsNewVersion(-1, 5, 0));
}

}  // namespace
