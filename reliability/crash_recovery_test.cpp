// Kills the launcher with SIGKILL during the first start's package copy, during a group
// download and right after a stored setting is flushed; after every kill a new start must
// reach the game's entry point, every bundle file must be whole or absent, and the stored
// version code old or new.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "reliability/launch_fixture.h"
#include "testsupport/http_server.h"

namespace {

using namespace std::chrono_literals;
using qmtest::ChildProcess;

// The name under which the version code is stored. The prefs role of the driver writes to this key
// and StoredInt reads from it, so both have to take it from here.
std::string VersionKey() {
  return qm::pack::SettingsText(qm::pack::BuildSettings::Default(), 107);
}

// Only files that CheckDirectory lists as damaged fail here; absent bundles and left temporaries
// pass, because a kill may leave both. The failure is not fatal, so a loop over kill points goes
// on. `built` has to be the version whose files belong in `dir`.
void ExpectNothingDamaged(const std::filesystem::path& dir, const qm::pack::BuiltPackage& built,
                          const std::string& when) {
  auto check = qmtest::CheckDirectory(dir, built);
  EXPECT_TRUE(check.damaged.empty()) << when << ": " << ::testing::PrintToString(check.damaged);
}

// Starts the launcher to the game's entry point and returns how long that took.
std::chrono::milliseconds StartToEntry(const qmtest::PackageFixture& fixture,
                                       const std::vector<std::string>& extra) {
  // The clock starts before the process does, so the span also covers the launcher's own start-up,
  // as do the sleeps that the kill test counts from StartLauncher.
  auto begun = std::chrono::steady_clock::now();
  auto launcher = qmtest::StartLauncher(fixture, extra);
  bool entered = launcher->WaitForLine(qmtest::IsEntryLine, 30s);
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - begun);
  EXPECT_TRUE(entered) << launcher->output();
  // The launcher is not expected to end by itself once the game is entered. The time was taken
  // before this, so the kill does not add to it.
  launcher->Kill();
  return took;
}

// The kill points spread evenly over `span`, the first at once.
std::vector<std::chrono::milliseconds> KillPoints(std::chrono::milliseconds span, int count) {
  std::vector<std::chrono::milliseconds> points;
  // Multiplying before the whole-number division keeps the steps even: 1200 ms in 12 points gives
  // 0, 100, 200 and so on up to 1100 ms. The end of the span itself is not a point.
  for (int i = 0; i < count; ++i) points.push_back(span * i / count);
  return points;
}

// One undisturbed start gives the span. Every kill point then gets a fresh fixture, so each killed
// start begins its copy from nothing instead of from what an earlier round had finished.
TEST(CrashRecovery, KilledDuringTheFirstStartsPackageCopyTheNextStartEntersTheGame) {
  // iOS reads the version code 0, so the first start also stores it before the copy.
  const std::vector<std::string> ios{"--platform", "ios"};
  qmtest::PackageFixture measured;
  auto source = qmtest::ProbeSource({.baseBundles = 8, .bundleBytes = 512 * 1024});
  measured.WritePackage(source);
  auto span = StartToEntry(measured, ios);

  int kills = 0;
  int leftovers = 0;
  for (auto point : KillPoints(span, 12)) {
    SCOPED_TRACE("killed after " + std::to_string(point.count()) + " ms");
    qmtest::PackageFixture fixture;
    auto built = fixture.WritePackage(source);
    {
      auto launcher = qmtest::StartLauncher(fixture, ios);
      std::this_thread::sleep_for(point);
      launcher->Kill();
      ++kills;
    }
    // This has to come before the next start, which may repair or remove what the kill left and so
    // hide a torn file.
    ExpectNothingDamaged(fixture.lastDir(), built, "after the kill");
    // Temporaries are counted for the closing report and not asserted, since a process killed by
    // SIGKILL gets no chance to clean up.
    leftovers += qmtest::CheckDirectory(fixture.lastDir(), built).leftovers;
    // An early kill may come before the code is stored, so no value is as good as 0. The message
    // reads `*stored` only on failure, and failure means that a value is there.
    auto stored = qmtest::StoredInt(fixture.dataDir(), VersionKey());
    EXPECT_TRUE(!stored || *stored == 0) << *stored;

    StartToEntry(fixture, ios);
    ExpectNothingDamaged(fixture.lastDir(), built, "after the new start");
    // The whole base part is there again, the base group's extra bundles too.
    EXPECT_EQ(qmtest::CheckDirectory(fixture.lastDir(), built).whole,
              static_cast<int>(built.bundles.size()) + 1);
    // An absent value does not equal 0, so after a whole start the code must really be stored,
    // unlike right after the kill.
    EXPECT_EQ(qmtest::StoredInt(fixture.dataDir(), VersionKey()), 0);
  }
  std::cout << "package copy: " << kills << " kill points over " << span.count()
            << " ms, temporaries left by kills: " << leftovers << "\n";
}

// All the kills hit one fixture, so each run starts on top of what the killed ones before it left
// behind. The last run is left alone and has to complete from that state.
TEST(CrashRecovery, KilledDuringAGroupDownloadTheNextStartFinishesIt) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::ProbeSource({.remoteBundles = 5, .bundleBytes = 384 * 1024});
  auto built = fixture.WritePackage(source);
  fixture.WriteDirectory(source, fixture.root() / "remote");
  qmtest::HttpServer server;
  server.ServeFolder(fixture.root() / "remote");
  // Bodies arrive in small pieces, so the kills land inside them.
  for (const auto& bundle : built.bundles) {
    // Only the group that the driver downloads is slowed. At 32 KiB a piece, 384 KiB take 12
    // pieces with pauses of 4 ms, which gives the kills a transfer to land in.
    if (bundle.group == "extra") {
      server.Misbehave(
          "/" + bundle.fileName,
          {.fault = qmtest::HttpServer::Fault::Drip, .dripBytes = 32 * 1024, .dripPause = 4ms});
    }
  }
  // Each call starts a new process on the same package and data directories, so downloaded files
  // carry over from run to run.
  auto driver = [&] {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        qmtest::BuildProgram("qm_crash_driver").string(), "download", fixture.packageDir().string(),
        fixture.dataDir().string(), server.url(), "extra"});
  };
  // Matches a failed download as well as a complete one, so that a failure ends the wait at once;
  // the exit code tells them apart. The line "crash driver: libraries after the download" does not
  // match, because the prefix must stand at the start.
  auto is_done = [](const std::string& line) {
    return line.rfind("crash driver: download", 0) == 0;
  };
  // One whole run on a copy of the start measures how long the download takes.
  std::chrono::milliseconds span{};
  {
    // The measuring run has its own data directory. On the shared one it would fetch the whole
    // group and leave the killed runs nothing to download.
    qmtest::PackageFixture measured;
    measured.WritePackage(source);
    auto process = std::make_unique<ChildProcess>(std::vector<std::string>{
        qmtest::BuildProgram("qm_crash_driver").string(), "download",
        measured.packageDir().string(), measured.dataDir().string(), server.url(), "extra"});
    ASSERT_TRUE(process->WaitForLine(qmtest::IsEntryLine, 30s)) << process->output();
    // Timing starts at the entry line, the same moment from which the loop below counts its
    // sleeps. The launcher's start-up is thus left out of both.
    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(process->WaitForLine(is_done, 60s)) << process->output();
    span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begun);
    EXPECT_EQ(process->Wait(10s), 0) << process->output();
  }

  int kills = 0;
  for (auto point : KillPoints(span, 10)) {
    SCOPED_TRACE("killed " + std::to_string(point.count()) + " ms into the download");
    auto process = driver();
    // This wait is also a check: from the second round on, the start has to reach the entry point
    // over the remains of the previous kill.
    ASSERT_TRUE(process->WaitForLine(qmtest::IsEntryLine, 30s)) << process->output();
    std::this_thread::sleep_for(point);
    process->Kill();
    ++kills;
    ExpectNothingDamaged(fixture.curDir(), built, "after the kill");
    ExpectNothingDamaged(fixture.lastDir(), built, "after the kill");
  }
  auto process = driver();
  ASSERT_TRUE(process->WaitForLine(qmtest::IsEntryLine, 30s)) << process->output();
  ASSERT_TRUE(process->WaitForLine(is_done, 60s)) << process->output();
  EXPECT_EQ(process->Wait(10s), 0) << process->output();
  auto check = qmtest::CheckDirectory(fixture.curDir(), built);
  EXPECT_TRUE(check.damaged.empty()) << ::testing::PrintToString(check.damaged);
  // Five is the number of remote bundles in the source. The bound is a lower one, so other whole
  // files in the directory do not fail it.
  EXPECT_GE(check.whole, 5);
  EXPECT_EQ(check.leftovers, 0) << "a new start removes what killed transfers left";
  std::cout << "group download: " << kills << " kill points over " << span.count()
            << " ms, temporaries left: " << check.leftovers << "\n";
}

using qmtest::StartAndLook;
using qmtest::StartSeen;
using qmtest::StemOf;

// The version a start took: 2 or 3 when every base-part bundle is that version's, else 0.
int VersionOf(const StartSeen& seen, const qm::pack::BuiltPackage& two,
              const qm::pack::BuiltPackage& three) {
  // Without the check for an empty map, a start that reported no bundles would pass as version 3.
  // Bundles that are the same in both builds leave both flags alone, so the changed ones decide;
  // one new and one old changed bundle clear both flags and give 0.
  bool all_two = !seen.md5s.empty();
  bool all_three = !seen.md5s.empty();
  for (const auto& [name, md5] : seen.md5s) {
    all_two = all_two && md5 == StemOf(two, name);
    all_three = all_three && md5 == StemOf(three, name);
  }
  return all_three ? 3 : all_two ? 2 : 0;
}

TEST(CrashRecovery, KilledAtAnyPointOfAnUpdateFromTwoToThreeEveryNextStartEntersTheGame) {
  auto two = qmtest::ProbeSource({.baseBundles = 6, .remoteBundles = 3, .bundleBytes = 256 * 1024});
  two.hotVersion = 2;
  auto three = two;
  three.hotVersion = 3;
  // Version 3 changes two base-group bundles beyond the base set and one downloadable bundle.
  for (auto* bundle :
       {&three.groups[0].bundles[3], &three.groups[0].bundles[6], &three.groups[1].bundles[0]}) {
    bundle->assets[0].bytes[0] ^= 0xFF;
  }
  qmtest::TempDir remote;
  qmtest::PackageFixture writer;
  auto built_two = qm::pack::BuildPackage(writer.settings(), two);
  auto built_three = writer.WriteDirectory(three, remote.path());
  qmtest::HttpServer server;
  server.ServeFolder(remote.path());
  // What the package does not hold arrives in small pieces, so the kills land inside it.
  for (const auto& bundle : built_three.bundles) {
    if (StemOf(built_two, bundle.name) != StemOf(built_three, bundle.name)) {
      server.Misbehave(
          "/" + bundle.fileName,
          {.fault = qmtest::HttpServer::Fault::Drip, .dripBytes = 32 * 1024, .dripPause = 4ms});
    }
  }
  auto update = [&](const qmtest::PackageFixture& fixture) {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        qmtest::BuildProgram("qm_crash_driver").string(), "update", fixture.packageDir().string(),
        fixture.dataDir().string(), server.url() + "/"});
  };
  auto is_done = [](const std::string& line) {
    return line.rfind("crash driver: update ", 0) == 0;
  };
  // A player at version 2: the package copied and the game entered once.
  auto warm = [&](qmtest::PackageFixture& fixture) {
    fixture.WritePackage(two);
    auto seen = StartAndLook(fixture.packageDir(), fixture.dataDir());
    EXPECT_EQ(VersionOf(seen, built_two, built_three), 2);
  };

  std::chrono::milliseconds span{};
  {
    qmtest::PackageFixture measured;
    warm(measured);
    auto process = update(measured);
    ASSERT_TRUE(process->WaitForLine(qmtest::IsEntryLine, 30s)) << process->output();
    auto begun = std::chrono::steady_clock::now();
    ASSERT_TRUE(process->WaitForLine(is_done, 60s)) << process->output();
    span = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 begun);
    EXPECT_EQ(process->Wait(10s), 0) << process->output();
    EXPECT_EQ(
        VersionOf(StartAndLook(measured.packageDir(), measured.dataDir()), built_two, built_three),
        3);
  }

  std::map<int, int> versions;
  for (auto point : KillPoints(span + 50ms, 14)) {
    SCOPED_TRACE("killed " + std::to_string(point.count()) + " ms into the update");
    qmtest::PackageFixture fixture;
    warm(fixture);
    {
      auto process = update(fixture);
      ASSERT_TRUE(process->WaitForLine(qmtest::IsEntryLine, 30s)) << process->output();
      std::this_thread::sleep_for(point);
      process->Kill();
    }
    ExpectNothingDamaged(fixture.curDir(), built_three, "after the kill");
    ExpectNothingDamaged(fixture.lastDir(), built_two, "after the kill");

    // Twice: the start after the kill, and the one after that start.
    for (int start = 0; start < 2; ++start) {
      StartSeen seen = StartAndLook(fixture.packageDir(), fixture.dataDir());
      EXPECT_TRUE(seen.started);
      EXPECT_TRUE(seen.notOpened.empty()) << ::testing::PrintToString(seen.notOpened);
      int version = VersionOf(seen, built_two, built_three);
      EXPECT_NE(version, 0) << ::testing::PrintToString(seen.md5s);
      if (start == 0) ++versions[version];
    }
    ExpectNothingDamaged(fixture.curDir(), built_three, "after the new starts");
    ExpectNothingDamaged(fixture.lastDir(), built_two, "after the new starts");

    // The update then finishes, and the next start is at version 3.
    auto process = update(fixture);
    ASSERT_TRUE(process->WaitForLine(is_done, 60s)) << process->output();
    EXPECT_EQ(process->Wait(10s), 0) << process->output();
    EXPECT_EQ(
        VersionOf(StartAndLook(fixture.packageDir(), fixture.dataDir()), built_two, built_three),
        3);
  }
  std::cout << "update 2 -> 3: 14 kill points over " << span.count() << " ms; next start at "
            << "version 2: " << versions[2] << ", version 3: " << versions[3] << "\n";
}

TEST(CrashRecovery, AChangedBaseBundleNotUploadedYetLeavesVersionTwoUntilItIs) {
  auto two = qmtest::ProbeSource({.baseBundles = 2, .bundleBytes = 64 * 1024});
  two.hotVersion = 2;
  auto three = two;
  three.hotVersion = 3;
  three.groups[0].bundles[3].assets[0].bytes[0] ^= 0xFF;  // resources_base1 changes
  qmtest::TempDir remote;
  qmtest::PackageFixture fixture;
  auto built_two = fixture.WritePackage(two);
  auto built_three = fixture.WriteDirectory(three, remote.path());
  std::string changed = StemOf(built_three, "resources_base1") + ".ab";
  std::filesystem::path held =
      remote.path().parent_path() / (remote.path().filename().string() + "-" + changed);
  std::filesystem::rename(remote.path() / changed, held);  // published without it
  qmtest::HttpServer server;
  server.ServeFolder(remote.path());
  auto update = [&](int status) {
    ChildProcess process({qmtest::BuildProgram("qm_crash_driver").string(), "update",
                          fixture.packageDir().string(), fixture.dataDir().string(),
                          server.url() + "/"});
    EXPECT_TRUE(process.WaitForLine(
        [](const std::string& line) { return line.rfind("crash driver: update ", 0) == 0; }, 60s))
        << process.output();
    EXPECT_EQ(process.Wait(10s), status) << process.output();
  };
  EXPECT_EQ(
      VersionOf(StartAndLook(fixture.packageDir(), fixture.dataDir()), built_two, built_three), 2);
  update(1);
  for (int start = 0; start < 2; ++start) {
    StartSeen seen = StartAndLook(fixture.packageDir(), fixture.dataDir());
    EXPECT_TRUE(seen.notOpened.empty()) << ::testing::PrintToString(seen.notOpened);
    EXPECT_EQ(VersionOf(seen, built_two, built_three), 2);
  }
  std::filesystem::rename(held, remote.path() / changed);  // the upload arrives
  update(0);
  StartSeen seen = StartAndLook(fixture.packageDir(), fixture.dataDir());
  EXPECT_TRUE(seen.notOpened.empty());
  EXPECT_EQ(VersionOf(seen, built_two, built_three), 3);
}

TEST(CrashRecovery, KilledRightAfterAFlushTheStoredCodeIsOldOrNew) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::ProbeSource({}));
  int kills = 0;
  int next = 100;
  // The counts place the kill at different depths of the writing loop. The writer is asked for a
  // million values, so it is still busy when the kill comes.
  for (int flushes : {1, 2, 5, 13, 40, 90}) {
    SCOPED_TRACE(std::to_string(flushes) + " flushes");
    ChildProcess writer({qmtest::BuildProgram("qm_crash_driver").string(), "prefs",
                         fixture.dataDir().string(), VersionKey(), std::to_string(next),
                         "1000000"});
    int seen = 0;
    int last_flushed = -1;
    ASSERT_TRUE(writer.WaitForLine(
        [&](const std::string& line) {
          if (line.rfind("flushed ", 0) != 0) return false;
          // The number follows the eight characters of "flushed ". With `next` at 100 and five
          // flushes awaited, the fifth line is "flushed 104" and the wait ends there.
          last_flushed = std::stoi(line.substr(8));
          return ++seen == flushes;
        },
        20s))
        << writer.output();
    writer.Kill();
    ++kills;
    // The writer went on between its line and the kill: what it printed before dying counts too.
    writer.WaitForLine(
        [&](const std::string& line) {
          // Returning false for each line drains the pipe to its end, so the result of the wait is
          // of no interest. Without this, `last_flushed` could be too low and the upper bound
          // below would fail wrongly.
          if (line.rfind("flushed ", 0) == 0) last_flushed = std::stoi(line.substr(8));
          return false;
        },
        2s);
    auto stored = qmtest::StoredInt(fixture.dataDir(), VersionKey());
    ASSERT_TRUE(stored.has_value());
    // What was flushed stays; the one write in flight may or may not have landed.
    EXPECT_GE(*stored, last_flushed);
    // The driver prints a value only after Save returned, so at most one later value can be stored
    // without its line. After "flushed 104" both 104 and 105 are right.
    EXPECT_LE(*stored, last_flushed + 1);
    // The gap puts the next round's values above everything stored so far. If 105 is stored, the
    // next round starts at 205, and a value left from this round would fail its lower bound.
    next = *stored + 100;
  }
  // The stored code differs from iOS's 0: the gate clears, stores 0 and the game starts.
  StartToEntry(fixture, {"--platform", "ios"});
  EXPECT_EQ(qmtest::StoredInt(fixture.dataDir(), VersionKey()), 0);
  std::cout << "stored setting: " << kills << " kills right after a flush\n";
}

}  // namespace
