// Every writer of files that other starts rely on goes through the safe-write helper: the
// package build, the first start's copy of the base set out of the package, and the copy from
// the current into the last hot-fix directory. The player's recording file back end shows for
// each file a temporary beside it, synced, renamed into place, and its directory synced; for
// the start-up copies, synced before start-up reports itself ready. (Downloads:
// reliability/download_fault_test.cpp and the group tests of the download manager.)
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "testsupport/fault_file_backend.h"
#include "testsupport/package_fixture.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceHotFixResManager;

class SafeWriteCallers : public ::testing::Test {
 protected:
  void StartPlayer() {
    auto settings = fixture_.playerSettings();
    settings.files = files_;
    player_ = std::make_unique<engine::Player>(settings);
  }
  void StartUp() {
    bool ready = false;
    AceHotFixResManager::Init([&] {
      files_->Mark("ready");
      ready = true;
    });
    for (int i = 0; i < 3000 && !ready; ++i) {
      player_->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(ready);
  }
  // Every file directly in `dir` was written the safe way (and its name synced before the mark
  // `before`, when one is named).
  void ExpectEveryFileWrittenSafely(const fs::path& dir, const std::string& before = {}) {
    int files = 0;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (!entry.is_regular_file()) continue;
      ++files;
      EXPECT_EQ(files_->SafeWriteReport(entry.path(), before), "") << entry.path();
    }
    EXPECT_GT(files, 0) << dir;
  }

  qmtest::PackageFixture fixture_;
  std::shared_ptr<qmtest::FaultFileBackend> files_ = std::make_shared<qmtest::FaultFileBackend>();
  std::unique_ptr<engine::Player> player_;
};

TEST_F(SafeWriteCallers, ThePackageBuild) {
  StartPlayer();
  fixture_.WritePackage(qmtest::BaseSetSource(1));
  ExpectEveryFileWrittenSafely(fixture_.packageDir() / "resources");
  ExpectEveryFileWrittenSafely(fixture_.packageDir() / "streaming");
}

TEST_F(SafeWriteCallers, TheFirstStartsCopyOutOfThePackage) {
  fixture_.WritePackage(qmtest::BaseSetSource(1));
  StartPlayer();
  StartUp();
  ExpectEveryFileWrittenSafely(fixture_.lastDir(), "ready");
}

TEST_F(SafeWriteCallers, TheCopyFromTheCurrentIntoTheLastDirectory) {
  fixture_.WritePackage(qmtest::BaseSetSource(1));
  fs::create_directories(fixture_.curDir());
  fixture_.WriteDirectory(qmtest::BaseSetSource(2), fixture_.curDir());
  StartPlayer();
  StartUp();
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 2);
  ExpectEveryFileWrittenSafely(fixture_.lastDir(), "ready");
  // The copy's files share one directory sync instead of one each.
  auto calls = files_->calls();
  auto syncs = std::count_if(calls.begin(), calls.end(), [&](const auto& call) {
    return call.op == "syncdir" && call.path == fs::absolute(fixture_.lastDir()).lexically_normal();
  });
  EXPECT_EQ(syncs, 1);
}

}  // namespace
