#include "hotfix/hot_fix_verifier.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "engine/asset_bundle.h"
#include "engine/player.h"
#include "engine/sha256.h"
#include "hotfix/ace_download.h"
#include "hotfix/hot_fix_updater.h"
#include "testsupport/http_server.h"
#include "testsupport/package_fixture.h"
#include "testsupport/transfer_fixture.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;
namespace {

namespace fs = std::filesystem;
using Kind = BundleDamage::Kind;

class Verifier : public TransferFixture {
 protected:
  // GoogleTest builds a new fixture object for each test, so the download manager is initialised
  // again before every test body.
  Verifier() { AceHotFixDownloadManager::Init(); }

  // A local file of `info` with `bytes` instead of its own.
  void Damage(const Ref& info, std::vector<std::uint8_t> bytes) {
    // Only the file changes: the entry keeps the size and digest of its original bytes, and that
    // mismatch is what the check has to find.
    qmtest::WriteFileBytes(info->resPath, bytes);
  }
};

TEST_F(Verifier, ReportsDamagedFilesInAFrameAndRepairLetsADownloadFetchThemAgain) {
  auto whole = Entry("resources_whole", "g", 40000, kLocal | kRemote);
  auto truncated = Entry("resources_truncated", "g", 50000, kLocal | kRemote);
  auto flipped = Entry("resources_flipped", "g", 60000, kLocal | kRemote);
  auto deleted = Entry("resources_deleted", "g", 30000, kLocal | kRemote);
  auto later = Entry("resources_later", "g", 20000, kRemote);     // still to download
  auto elsewhere = Entry("resources_other", "h", 10000, kLocal);  // a group not asked for
  auto shortCopy = contents_["resources_truncated"];
  shortCopy.resize(1000);
  Damage(truncated, shortCopy);
  auto flippedCopy = contents_["resources_flipped"];
  flippedCopy[59999] ^= 0x01;
  Damage(flipped, flippedCopy);
  fs::remove(deleted->resPath);
  Damage(elsewhere, {1, 2, 3});

  std::optional<HotFixVerifier::Result> report;
  HotFixVerifier job({.groups = {"g"}},
                     [&](const HotFixVerifier::Result& result) { report = result; });
  job.Begin();
  EXPECT_FALSE(report.has_value());
  EXPECT_FALSE(job.IsDone());
  EXPECT_THROW(job.Repair(), std::logic_error);
  EXPECT_EQ(job.TotalLength(), 40000 + 50000 + 60000 + 30000);
  TickUntil([&] { return report.has_value(); });
  EXPECT_TRUE(job.IsDone());
  EXPECT_EQ(job.CheckedLength(), job.TotalLength());
  EXPECT_EQ(report->files, 4);
  EXPECT_EQ(report->notDownloaded, std::vector<std::string>{later->name});
  ASSERT_EQ(report->damaged.size(), 3u);
  // In the registry's order, each with why.
  EXPECT_EQ(report->damaged[0].name, truncated->name);
  EXPECT_EQ(report->damaged[0].kind, Kind::WrongSize);
  EXPECT_EQ(report->damaged[0].Why(), "has 1000 bytes where its catalogue says 50000");
  EXPECT_EQ(report->damaged[1].name, flipped->name);
  EXPECT_EQ(report->damaged[1].kind, Kind::WrongDigest);
  EXPECT_EQ(report->damaged[1].expectedDigest, flipped->sha256);
  EXPECT_EQ(report->damaged[1].digest, engine::Sha256Hex(flippedCopy));
  EXPECT_EQ(report->damaged[2].name, deleted->name);
  EXPECT_EQ(report->damaged[2].kind, Kind::Missing);

  EXPECT_EQ(job.Repair(), 3);
  EXPECT_EQ(job.Repair(), 0);
  EXPECT_EQ(job.result().repaired,
            (std::vector<std::string>{truncated->name, flipped->name, deleted->name}));
  for (const auto& info : {truncated, flipped, deleted}) {
    EXPECT_FALSE(fs::exists(info->resPath)) << info->name;
    EXPECT_TRUE(IsMissing(info)) << info->name;
  }
  EXPECT_TRUE(fs::exists(whole->resPath));
  EXPECT_FALSE(IsMissing(whole));

  // The normal download path brings the repaired files back from the loopback server.
  std::optional<bool> outcome;
  AceDownload download(
      {"g"}, nullptr, [&](bool complete) { outcome = complete; }, 2);
  download.Begin();
  TickUntil([&] { return outcome.has_value(); }, [&] { download.Tick(); });
  EXPECT_TRUE(*outcome);
  for (const auto& info : {truncated, flipped, deleted, later}) {
    EXPECT_EQ(qmtest::ReadFileBytes(info->resPath), contents_[info->name]) << info->name;
    EXPECT_EQ(server_.RequestCount(RemotePath(info->md5)), 1) << info->name;
  }
  EXPECT_EQ(server_.RequestCount(RemotePath(whole->md5)), 0);

  std::optional<HotFixVerifier::Result> again;
  HotFixVerifier second({.groups = {"g"}},
                        [&](const HotFixVerifier::Result& result) { again = result; });
  second.Begin();
  TickUntil([&] { return again.has_value(); });
  EXPECT_TRUE(again->damaged.empty());
  EXPECT_TRUE(again->notDownloaded.empty());
  EXPECT_EQ(again->files, 5);
}

// A download may land files while the check runs: Repair removes only the very file it found
// damaged, and only marks entries the registry still holds.
TEST_F(Verifier, RepairLeavesAloneWhatChangedAfterTheCheck) {
  auto landed = Entry("resources_landed", "g", 5000, kLocal);
  auto reappeared = Entry("resources_reappeared", "g", 6000, kLocal);
  auto replaced = Entry("resources_replaced", "g", 7000, kLocal);
  auto stays = Entry("resources_stays", "g", 8000, kLocal);
  // Three bytes in place of 5000, 7000 and 8000 make these damaged by size; the fourth entry is
  // damaged because its file is gone.
  for (const auto& info : {landed, replaced, stays}) Damage(info, {9, 9, 9});
  fs::remove(reappeared->resPath);

  std::optional<HotFixVerifier::Result> report;
  HotFixVerifier job({}, [&](const HotFixVerifier::Result& result) { report = result; });
  job.Begin();
  TickUntil([&] { return report.has_value(); });
  ASSERT_EQ(report->damaged.size(), 4u);

  // The whole file lands by rename after the check, as a download's does.
  fs::path fresh = fs::path(landed->resPath).concat(".new");
  qmtest::WriteFileBytes(fresh, contents_[landed->name]);
  // The two seconds keep the modification times of the damaged and the landed file apart even
  // where the file system stores coarse times.
  fs::last_write_time(fresh, fs::last_write_time(landed->resPath) + std::chrono::seconds(2));
  fs::rename(fresh, landed->resPath);
  // This one was reported missing, so the check had no file to remember; a file standing there now
  // is reason enough to leave it.
  qmtest::WriteFileBytes(reappeared->resPath, contents_[reappeared->name]);
  // An update rebuilt the registry: the entry checked is no longer the one in use.
  Ref newer = std::make_shared<AceHotFixResManager::AbInfo>(*replaced);
  // Copied out first so that the registry can be refilled in its old order. `newer` equals
  // `replaced` in content but is another object, so Repair has to tell entries apart by identity.
  std::vector<Ref> entries(AceHotFixResManager::AbPathInfos.begin(),
                           AceHotFixResManager::AbPathInfos.end());
  AceHotFixResManager::AbPathInfos.clear();
  for (const auto& info : entries)
    AceHotFixResManager::AbPathInfos.add(info == replaced ? newer : info);

  // Only `stays` has both the file and the registry entry that the check saw.
  EXPECT_EQ(job.Repair(), 1);
  EXPECT_EQ(job.result().repaired, std::vector<std::string>{stays->name});
  EXPECT_EQ(job.result().notRepaired,
            (std::vector<std::string>{landed->name, reappeared->name, replaced->name}));
  EXPECT_EQ(qmtest::ReadFileBytes(landed->resPath), contents_[landed->name]);
  EXPECT_TRUE(fs::exists(replaced->resPath));
  EXPECT_FALSE(fs::exists(stays->resPath));
  EXPECT_TRUE(IsMissing(stays));
  // An entry left alone is not marked missing, neither the old object nor the one that took its
  // place.
  for (const auto& info : {landed, reappeared, replaced, newer}) EXPECT_FALSE(IsMissing(info));
}

TEST_F(Verifier, NothingToCheckStillReportsInAFrameAndADroppedJobNeverReports) {
  std::optional<HotFixVerifier::Result> report;
  HotFixVerifier empty({}, [&](const HotFixVerifier::Result& result) { report = result; });
  empty.Begin();
  EXPECT_FALSE(report.has_value());
  TickUntil([&] { return report.has_value(); });
  EXPECT_EQ(report->files, 0);

  // Gives the next job real work, so its silence comes from being dropped and not from an empty
  // registry.
  Entry("resources_a", "g", 3000, kLocal);
  bool called = false;
  {
    HotFixVerifier dropped({}, [&](const HotFixVerifier::Result&) { called = true; });
    dropped.Begin();
  }
  // Frames after the job's destruction: one still hooked into the ticking would run here and set
  // `called`.
  TickFrames(5);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix

namespace QuillmereMain::AceHotFix {
namespace {

// The whole path a game takes: a real start of a shipped version 1, an update to version 2 from a
// loopback root, a bundle damaged afterwards at its own length (which no start notices, since
// starts compare sizes only), the game's check, its repair, and the update helper fetching the
// file again so that its asset reads right.
TEST(VerifierWithUpdater, ARepairedBundleIsFetchedAgainByTheNextUpdate) {
  qmtest::PackageFixture fixture;
  auto source = [](std::int32_t version, const std::string& text) {
    auto s = qmtest::BaseSetSource(version);
    s.groups.push_back({"dlc", false, {qmtest::TextBundle("resources_dlc", {{"Extra", text}})}});
    return s;
  };
  fixture.WritePackage(source(1, "one"));
  auto v2 = fixture.WriteDirectory(source(2, "the second dlc"), fixture.root() / "v2");
  engine::Player player(fixture.playerSettings());
  auto tickUntil = [&](const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      player.Tick();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_TRUE(done()) << "timed out";
  };
  bool ready = false;
  AceHotFixResManager::Init([&] { ready = true; });
  tickUntil([&] { return ready; });
  qmtest::HttpServer server;
  server.ServeFolder(fixture.root() / "v2");
  auto update = [&] {
    HotFixUpdater updater({.roots = {server.url()}}, nullptr, nullptr);
    updater.Begin();
    tickUntil([&] { return updater.IsDone(); });
    return updater.result();
  };
  ASSERT_EQ(update().outcome, HotFixUpdater::Outcome::Updated);
  std::string dlcFile;
  for (const auto& built : v2.bundles) {
    if (built.name == "resources_dlc") dlcFile = built.fileName;
  }
  const fs::path local = fixture.curDir() / dlcFile;
  auto bytes = qmtest::ReadFileBytes(local);
  bytes[bytes.size() / 2] ^= 0x08;
  qmtest::WriteFileBytes(local, bytes);

  std::optional<HotFixVerifier::Result> report;
  HotFixVerifier check({}, [&](const HotFixVerifier::Result& result) { report = result; });
  check.Begin();
  tickUntil([&] { return report.has_value(); });
  ASSERT_EQ(report->damaged.size(), 1u);
  EXPECT_EQ(report->damaged[0].name, "resources_dlc");
  EXPECT_EQ(report->damaged[0].kind, Kind::WrongDigest);
  EXPECT_EQ(check.Repair(), 1);
  EXPECT_FALSE(fs::exists(local));

  int fetchedBefore = server.RequestCount("/" + dlcFile);
  auto again = update();
  EXPECT_EQ(again.outcome, HotFixUpdater::Outcome::Updated);
  EXPECT_EQ(server.RequestCount("/" + dlcFile), fetchedBefore + 1);
  auto asset = AceHotFixResManager::LoadAsset<engine::TextAsset>("Dlc/Extra");
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->text(), "the second dlc");

  // A base bundle that version 2 kept is one file under two names, in the current and the last
  // directory: damaged, it is repaired under both, and the next update copies it anew.
  std::string fontsFile;
  for (const auto& built : v2.bundles) {
    if (built.name == "resources_fonts") fontsFile = built.fileName;
  }
  const fs::path fonts = fixture.curDir() / fontsFile;
  const fs::path twin = fixture.lastDir() / fontsFile;
  ASSERT_TRUE(fs::equivalent(fonts, twin));
  bytes = qmtest::ReadFileBytes(fonts);
  bytes[bytes.size() / 2] ^= 0x08;
  qmtest::WriteFileBytes(fonts, bytes);
  report.reset();
  HotFixVerifier recheck({}, [&](const HotFixVerifier::Result& result) { report = result; });
  recheck.Begin();
  tickUntil([&] { return report.has_value(); });
  ASSERT_EQ(report->damaged.size(), 1u);
  EXPECT_EQ(report->damaged[0].name, "resources_fonts");
  EXPECT_EQ(recheck.Repair(), 1);
  EXPECT_FALSE(fs::exists(fonts));
  EXPECT_FALSE(fs::exists(twin));
  EXPECT_EQ(update().outcome, HotFixUpdater::Outcome::Updated);
  EXPECT_EQ(qmtest::ReadFileBytes(fonts),
            qmtest::ReadFileBytes(fixture.packageDir() / "streaming" / fontsFile));
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
