#include "hotfix/stale_bundles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>

#include "engine/kept_partial.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "strings/main_const.h"
#include "testsupport/http_server.h"
#include "testsupport/package_fixture.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::internal::StaleBundleCleanUpRefused;
using QuillmereMain::AceHotFix::internal::StaleBundles;

// Version 1 in the last hot-fix directory and version 2 in the current one (each with every
// bundle file), plus files that are not bundles of either, inside and outside the directories.
class StaleBundleCleanUp : public ::testing::Test {
 protected:
  // The level text is what gives resources_levels a different file name in each version; the tests
  // count on the other bundles of version 1 being named by version 2 as well.
  static qm::pack::PackageSource Source(std::int32_t version, const std::string& level) {
    auto source = qmtest::BaseSetSource(version);
    source.groups.push_back(
        {"game", true, {qmtest::TextBundle("resources_levels", {{"One", level}})}});
    return source;
  }

  void SetUp() override {
    fixture_.WritePackage(Source(1, "one"));  // the constant strings come from its resources
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
    v1_ = fixture_.WriteDirectory(Source(1, "one"), fixture_.lastDir());
    v2_ = fixture_.WriteDirectory(Source(2, "two"), fixture_.curDir());
    ext_ = QuillmereMain::MainConst::bundleExt();
    const fs::path cur = fixture_.curDir();
    // This name and the next pass all of Find's name and type checks, so only their absence from
    // the kept set makes them stale.
    Write(cur / ("0123abcd" + ext_));  // named by no catalogue
    Write(fixture_.lastDir() / ("feedf00d" + ext_));
    // Each path fails a different part of the scan: the name doesn't end in the extension, the
    // file lies in a subdirectory that isn't entered, or it is outside both directories.
    untouchable_ = {
        cur / "res_cfg.txt.validator",
        cur / "res_cfg.txt.sig",
        cur / "notes.txt",
        cur / ("transfer" + ext_ + ".part-1-2"),
        cur / "sub" / ("old" + ext_),
        fixture_.dataDir() / ("outside" + ext_),
        fixture_.root() / ("far" + ext_),
    };
    for (const auto& file : untouchable_) Write(file);
    // Made after the loop above, which creates the link's target and would otherwise write through
    // the link. Its name looks like a bundle's, so only the link check spares it.
    fs::create_symlink(fixture_.root() / ("far" + ext_), cur / ("link" + ext_));
    untouchable_.push_back(cur / ("link" + ext_));
  }

  static void Write(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "bytes";
  }

  // An unknown bundle gives an empty string, and a path built from that is the directory itself.
  std::string FileOf(const qm::pack::BuiltPackage& built, const std::string& bundle) const {
    for (const auto& file : built.bundles) {
      if (file.name == bundle) return file.fileName;
    }
    return {};
  }

  // Directory iteration has no set order, so reports are compared as sets.
  static std::set<fs::path> Paths(const std::vector<fs::path>& files) {
    return {files.begin(), files.end()};
  }

  void ExpectUntouchedAndVersionTwoWhole() {
    // Looks at the link itself; plain exists would follow it and report on the target.
    for (const auto& file : untouchable_) EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << file;
    EXPECT_TRUE(fs::exists(fixture_.curDir() / "res_cfg.txt"));
    EXPECT_TRUE(fs::exists(fixture_.lastDir() / "res_cfg.txt"));
    for (const auto& bundle : v2_.bundles) {
      EXPECT_TRUE(fs::exists(fixture_.curDir() / bundle.fileName)) << bundle.name;
    }
  }

  qmtest::PackageFixture fixture_;
  std::unique_ptr<engine::Player> player_;
  qm::pack::BuiltPackage v1_;
  qm::pack::BuiltPackage v2_;
  std::string ext_;
  std::vector<fs::path> untouchable_;
};

TEST_F(StaleBundleCleanUp, CompleteCurrentVersionFreesWhatOnlyEarlierVersionsNamed) {
  ASSERT_NE(FileOf(v1_, "resources_levels"), FileOf(v2_, "resources_levels"));
  const fs::path oldLevel = fixture_.lastDir() / FileOf(v1_, "resources_levels");
  const fs::path unnamed = fixture_.curDir() / ("0123abcd" + ext_);
  std::set<fs::path> expected = {unnamed, engine::KeptPartialPath(unnamed),
                                 engine::KeptPartialRecordPath(unnamed),
                                 fixture_.lastDir() / ("feedf00d" + ext_), oldLevel};
  // What an interrupted download kept of a file named by no catalogue goes with such files;
  // what it kept of a file of the current version stays for the download to continue.
  Write(engine::KeptPartialPath(unnamed));
  Write(engine::KeptPartialRecordPath(unnamed));
  const fs::path keptOfCurrent =
      engine::KeptPartialPath(fixture_.curDir() / FileOf(v2_, "resources_levels"));
  Write(keptOfCurrent);
  StaleBundles::StartedFromCurrent();
  auto found = StaleBundles::Find();
  EXPECT_EQ(Paths(found.removed), expected);
  EXPECT_TRUE(fs::exists(oldLevel));  // Find only looks

  auto freed = StaleBundles::Remove();
  EXPECT_EQ(Paths(freed.removed), expected);
  EXPECT_EQ(freed.bytes, found.bytes);
  EXPECT_GT(freed.bytes, 0);
  for (const auto& file : expected) EXPECT_FALSE(fs::exists(file)) << file;
  EXPECT_TRUE(fs::exists(keptOfCurrent));
  // Unchanged bundles are files of version 2 too, wherever they lie.
  EXPECT_TRUE(fs::exists(fixture_.lastDir() / FileOf(v1_, "resources_fonts")));
  ExpectUntouchedAndVersionTwoWhole();
  EXPECT_GE(StaleBundles::FreedInThisProcess().bytes, freed.bytes);
  EXPECT_TRUE(StaleBundles::Remove().removed.empty());
}

// Removing a name of a file that another name keeps frees nothing and leaves that name whole; a
// file whose every name is stale frees its bytes once.
TEST_F(StaleBundleCleanUp, AFileSharedByTwoNamesFreesItsBytesOnceAndOnlyWithItsLastName) {
  const fs::path stale = fixture_.curDir() / ("0123abcd" + ext_);
  fs::create_hard_link(stale, fixture_.lastDir() / ("0123abcd" + ext_));
  const fs::path oldLevel = fixture_.lastDir() / FileOf(v1_, "resources_levels");
  const fs::path elsewhere = fixture_.root() / "kept.bin";
  fs::create_hard_link(oldLevel, elsewhere);
  const auto levelBytes = qmtest::ReadFileBytes(oldLevel);
  const std::int64_t expected = 2 * static_cast<std::int64_t>(fs::file_size(stale));
  StaleBundles::StartedFromCurrent();
  EXPECT_EQ(StaleBundles::Find().bytes, expected);

  auto freed = StaleBundles::Remove();
  EXPECT_EQ(freed.removed.size(), 4u);
  EXPECT_EQ(freed.bytes, expected);
  EXPECT_FALSE(fs::exists(oldLevel));
  EXPECT_EQ(qmtest::ReadFileBytes(elsewhere), levelBytes);
  ExpectUntouchedAndVersionTwoWhole();
}

// The last complete version is what a start falls back to: it stays until the current one is
// complete and a start has taken that very catalogue file.
TEST_F(StaleBundleCleanUp, UntilTheCurrentVersionIsCompleteAndStartedTheLastCompleteOneStays) {
  const fs::path catalogue = fixture_.curDir() / "res_cfg.txt";
  // In this order, each leaving the versions' files as they were.
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"complete, never started", [] {}},
      {"started, then replaced by another catalogue file",
       [&] {
         StaleBundles::StartedFromCurrent();
         fs::copy_file(catalogue, fixture_.root() / "landed");
         std::ofstream(fixture_.root() / "landed", std::ios::app) << "\n";
         fs::rename(fixture_.root() / "landed", catalogue);
       }},
      {"incomplete and started",
       [&] {
         fs::remove(fixture_.curDir() / FileOf(v2_, "resources_levels"));
         StaleBundles::StartedFromCurrent();
       }},
  };
  for (const auto& [what, arrange] : cases) {
    SCOPED_TRACE(what);
    Write(fixture_.curDir() / ("0123abcd" + ext_));
    Write(fixture_.lastDir() / ("feedf00d" + ext_));
    arrange();
    auto freed = StaleBundles::Remove();
    EXPECT_EQ(Paths(freed.removed), (std::set<fs::path>{fixture_.curDir() / ("0123abcd" + ext_),
                                                        fixture_.lastDir() / ("feedf00d" + ext_)}));
    for (const auto& bundle : v1_.bundles) {
      EXPECT_TRUE(fs::exists(fixture_.lastDir() / bundle.fileName)) << bundle.name;
    }
    for (const auto& file : untouchable_) EXPECT_TRUE(fs::exists(fs::symlink_status(file))) << file;
  }
}

TEST_F(StaleBundleCleanUp, AnUnreadableCatalogueOrNoneAtAllRemovesNothing) {
  // The file still exists, so it is decoded rather than taken as absent, and the throw comes
  // before any directory is scanned.
  std::ofstream(fixture_.curDir() / "res_cfg.txt") << "not base64 at all!";
  EXPECT_THROW(StaleBundles::Remove(), StaleBundleCleanUpRefused);
  EXPECT_TRUE(fs::exists(fixture_.curDir() / ("0123abcd" + ext_)));

  // With both catalogues gone Find returns early with an empty report, so even the stray file
  // stays.
  fs::remove(fixture_.curDir() / "res_cfg.txt");
  fs::remove(fixture_.lastDir() / "res_cfg.txt");
  EXPECT_TRUE(StaleBundles::Remove().removed.empty());
  EXPECT_TRUE(fs::exists(fixture_.curDir() / ("0123abcd" + ext_)));
}

}  // namespace
