#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "sdk/main_sdk.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::MainSdk;

std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> FileNamesOf(const qm::pack::BuiltPackage& built,
                                     const std::string& catalogueName, bool basePartOnly) {
  std::vector<std::string> names{catalogueName};
  for (const auto& bundle : built.bundles) {
    if (!basePartOnly || bundle.group == "base") names.push_back(bundle.fileName);
  }
  std::sort(names.begin(), names.end());
  return names;
}

int CountContaining(const qmtest::LogCapture& log, const std::string& text) {
  int count = 0;
  for (const auto& message : log.messages(engine::LogType::Log)) {
    if (message.find(text) != std::string::npos) ++count;
  }
  return count;
}

// A package and data directory with a base set and one group beyond it.
class StartUp : public ::testing::Test {
 protected:
  qm::pack::PackageSource Source(std::int32_t version) {
    auto source = qmtest::BaseSetSource(version);
    source.groups.push_back(
        {"game", true, {qmtest::TextBundle("resources_levels", {{"One", "1"}})}});
    return source;
  }
  void Start() {
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
    MainSdk::IsLog = true;
    AceHotFixResManager::Init([this] {
      ++calls_;
      frame_of_call_ = player_->frameCount();
    });
  }
  // Transfers run on their own thread, so frames are spaced out in wall time.
  void TickUntilCalled(int milliseconds = 3000) {
    for (int i = 0; i < milliseconds && calls_ == 0; ++i) {
      player_->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  qmtest::PackageFixture fixture_;
  qmtest::LogCapture log_;
  std::unique_ptr<engine::Player> player_;
  int calls_ = 0;
  int frame_of_call_ = -1;
};

TEST_F(StartUp, FirstStartCopiesTheBaseSetFromThePackageAndCallsBackInALaterFrame) {
  auto built = fixture_.WritePackage(Source(3));
  Start();
  EXPECT_EQ(calls_, 0);
  TickUntilCalled();
  ASSERT_EQ(calls_, 1);
  EXPECT_GT(frame_of_call_, 0);
  EXPECT_EQ(CountContaining(log_, "base set source 2"), 1);
  EXPECT_EQ(CountContaining(log_, "copied "), 4);
  EXPECT_EQ(FileNames(fixture_.lastDir()), FileNamesOf(built, "res_cfg.txt", true));
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 3);
  EXPECT_EQ(AceHotFixResManager::AbPathInfos.size(), 5u);
  EXPECT_EQ(
      AceHotFixResManager::GetABResPath("resources_fonts").rfind(fixture_.lastDir().string(), 0),
      0u);
  // The group beyond the base set stays in the package until something downloads it.
  ASSERT_EQ(AceHotFixResManager::AbHotFixInfos.size(), 1u);
  EXPECT_EQ(AceHotFixResManager::AbHotFixInfos[0]->name, "resources_levels");
  for (int i = 0; i < 5; ++i) player_->Tick();
  EXPECT_EQ(calls_, 1);
}

TEST_F(StartUp, ACompleteLastDirectoryIsKeptAndCallsBackBeforeInitReturns) {
  fixture_.WritePackage(Source(3));
  auto last = fixture_.WriteDirectory(Source(5), fixture_.lastDir());
  std::ofstream(fixture_.lastDir() / "extra.bin") << "kept";
  // What a transfer killed with an earlier process left behind goes; everything else stays.
  fs::create_directories(fixture_.curDir());
  std::ofstream(fixture_.curDir() / "a.ab.part-123-0") << "half";
  std::ofstream(fixture_.lastDir() / "b.ab.part-77-4") << "half";
  Start();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 0"), 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 5);
  EXPECT_TRUE(fs::exists(fixture_.lastDir() / "extra.bin"));
  EXPECT_FALSE(fs::exists(fixture_.curDir() / "a.ab.part-123-0"));
  EXPECT_FALSE(fs::exists(fixture_.lastDir() / "b.ab.part-77-4"));
}

TEST_F(StartUp, ACompleteCurrentDirectoryRefillsTheLastWithItsBasePartOnly) {
  fixture_.WritePackage(Source(3));
  auto current = fixture_.WriteDirectory(Source(7), fixture_.curDir());
  fs::create_directories(fixture_.lastDir() / "sub");
  std::ofstream(fixture_.lastDir() / "stale.bin") << "old";
  std::ofstream(fixture_.lastDir() / "sub" / "kept.bin") << "old";
  Start();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 1"), 1);
  EXPECT_EQ(FileNames(fixture_.lastDir()), FileNamesOf(current, "res_cfg.txt", true));
  EXPECT_TRUE(fs::exists(fixture_.lastDir() / "sub" / "kept.bin"));
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 7);
  EXPECT_EQ(
      AceHotFixResManager::GetABResPath("resources_levels").rfind(fixture_.curDir().string(), 0),
      0u);
}

TEST_F(StartUp, AnIncompleteCurrentDirectoryLeavesTheRegistryToTheLastButNamesItsVersion) {
  fixture_.WritePackage(Source(3));
  fixture_.WriteDirectory(Source(4), fixture_.lastDir());
  auto current = fixture_.WriteDirectory(Source(9), fixture_.curDir());
  fs::remove(fixture_.curDir() / current.bundles[0].fileName);
  Start();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 0"), 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 9);
  EXPECT_EQ(
      AceHotFixResManager::GetABResPath("resources_levels").rfind(fixture_.lastDir().string(), 0),
      0u);
}

TEST_F(StartUp, ABaseBundleListedOutsideTheBaseGroupNeverCompletesTheBaseSet) {
  auto source = Source(3);
  auto fonts = source.groups[0].bundles.back();
  source.groups[0].bundles.pop_back();
  source.groups[1].bundles.push_back(fonts);
  fixture_.WritePackage(source);
  fixture_.WriteDirectory(source, fixture_.lastDir());
  fixture_.WriteDirectory(source, fixture_.curDir());
  Start();
  TickUntilCalled(500);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(CountContaining(log_, "copied base set still incomplete"), 1);
}

TEST_F(StartUp, AMissingPackageFileIsLoggedAndStopsStartUp) {
  auto built = fixture_.WritePackage(Source(3));
  fs::remove(fixture_.packageDir() / "streaming" / built.bundles[1].fileName);
  Start();
  TickUntilCalled(500);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(CountContaining(log_, "failed to load"), 1);
  EXPECT_EQ(CountContaining(log_, "copied base set still incomplete"), 1);
  EXPECT_FALSE(fs::exists(fixture_.lastDir() / built.bundles[1].fileName));
}

TEST_F(StartUp, AnUndecodableLastCatalogueCountsAsAbsentWithOneError) {
  fixture_.WritePackage(Source(3));
  fixture_.WriteDirectory(Source(4), fixture_.lastDir());
  fixture_.WriteDirectory(Source(6), fixture_.curDir());
  std::ofstream(fixture_.lastDir() / "res_cfg.txt", std::ios::trunc) << "not a catalogue!";
  Start();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(log_.count(engine::LogType::Error), 1);
  EXPECT_EQ(CountContaining(log_, "base set source 1"), 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 6);
}

TEST_F(StartUp, APackagedCatalogueWithAPathForAStemOpensNothingOutside) {
  fixture_.WritePackage(Source(3));
  AceAbCfg hostile;
  hostile.codes.push_back({0, "aot_meta_asm", "../../../escaped", 1, {}});
  std::ofstream(fixture_.packageDir() / "streaming" / "res_cfg.txt", std::ios::trunc)
      << hostile.ToFileText();
  std::ofstream(fixture_.root() / "escaped.ab") << "outside";
  Start();
  TickUntilCalled(500);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(log_.count(engine::LogType::Error), 1);
  EXPECT_EQ(FileNames(fixture_.lastDir()), std::vector<std::string>{"res_cfg.txt"});
  EXPECT_TRUE(fs::exists(fixture_.root() / "escaped.ab"));
}

TEST(ClearDir, DeletesTopLevelFilesOnlyAndIgnoresAMissingDirectory) {
  qmtest::TempDir dir;
  AceHotFixResManager::ClearDir((dir / "missing").string());
  fs::create_directories(dir / "d" / "sub");
  std::ofstream(dir / "d" / "a") << 1;
  std::ofstream(dir / "d" / "sub" / "b") << 2;
  AceHotFixResManager::ClearDir((dir / "d").string());
  EXPECT_FALSE(fs::exists(dir / "d" / "a"));
  EXPECT_TRUE(fs::exists(dir / "d" / "sub" / "b"));
}

}  // namespace
