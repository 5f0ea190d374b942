// Power cuts, not kills: every writer that later starts rely on runs with its directory on the
// power-cut file system, which is cut at chosen operations and then keeps only what was made
// durable. After each cut the next start must enter the game, every file the writer reported
// complete must be whole, nothing may be torn under a final name, and the interrupted work must
// then finish. QM_POWER_CUT_POINTS (cut points per writer) and QM_POWER_CUT_SEED choose the
// points; reliability/power_cut_campaign.sh runs many of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "pack/patch_build.h"
#include "reliability/launch_fixture.h"
#include "testsupport/http_server.h"
#include "testsupport/power_cut_fs.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qmtest::ChildProcess;
using qmtest::PowerCutFs;

int EnvNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// Cut points in 1..total: the first and the last operation, evenly spread ones, and as many again
// drawn from the seed.
std::vector<std::uint64_t> CutPoints(std::uint64_t total) {
  auto wanted = static_cast<std::uint64_t>(std::max(2, EnvNumber("QM_POWER_CUT_POINTS", 8)));
  std::set<std::uint64_t> points;
  if (wanted >= total) {
    for (std::uint64_t i = 1; i <= total; ++i) points.insert(i);
    return {points.begin(), points.end()};
  }
  points.insert(1);
  points.insert(total);
  std::uint64_t spread = wanted / 2;
  for (std::uint64_t i = 1; i < spread; ++i) points.insert(1 + (total - 1) * i / spread);
  std::mt19937_64 random(static_cast<std::uint64_t>(EnvNumber("QM_POWER_CUT_SEED", 1)));
  std::uniform_int_distribution<std::uint64_t> any(1, total);
  while (points.size() < wanted) points.insert(any(random));
  return {points.begin(), points.end()};
}

std::string Driver() {
  return qmtest::BuildProgram("qm_crash_driver").string();
}

bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0;
}

// One run of a writer with `dir` on the power-cut file system.
struct CutRun {
  bool cut = false;
  std::uint64_t operations = 0;
  std::vector<std::string> lines;  // everything the writer printed, up to its death
};

// Runs `argv` until it prints a line that `done` accepts (or, for an empty `done`, until its
// output ends) and exits, or until the cut at operation `at` (0: never), which kills it; then the
// file system writes what survived.
CutRun RunWithCut(const fs::path& dir, const std::vector<std::string>& argv, std::uint64_t at,
                  const std::function<bool(const std::string&)>& done) {
  PowerCutFs power(dir);
  power.CutAt(at);
  CutRun run;
  {
    ChildProcess writer(argv);
    power.KillAtCut(writer.pid());
    auto deadline = std::chrono::steady_clock::now() + 90s;
    auto never = [](const std::string&) { return false; };
    bool finished = false;
    while (!finished && !power.cut() && std::chrono::steady_clock::now() < deadline) {
      auto asked = std::chrono::steady_clock::now();
      bool matched = writer.WaitForLine(done ? done : never, 20ms);
      // An answer well before the timeout without a match: the writer's output has ended.
      bool ended = !matched && std::chrono::steady_clock::now() - asked < 10ms;
      finished = matched || (ended && !done);
      if (ended) break;
    }
    // A writer that is done may still work on its way out, and meet the cut there.
    std::optional<int> status;
    if (finished && !power.cut()) status = writer.Wait(30s);
    run.cut = power.cut();
    if (run.cut) {
      writer.Kill();
    } else {
      EXPECT_TRUE(finished) << writer.output();
      EXPECT_EQ(status, 0) << writer.output();
    }
    std::istringstream text(writer.output());
    for (std::string line; std::getline(text, line);) run.lines.push_back(line);
  }
  run.operations = power.operations();
  power.Unmount();
  return run;
}

int CountLines(const CutRun& run, const std::string& prefix) {
  return static_cast<int>(std::count_if(run.lines.begin(), run.lines.end(), [&](const auto& line) {
    return StartsWith(line, prefix);
  }));
}

void CopyTree(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

using qmtest::StartAndLook;
using qmtest::StartSeen;
using qmtest::StemOf;

// The version whose base-part bundles a start opened, of those given; 0 when they are mixed.
int VersionOf(const StartSeen& seen,
              const std::vector<std::pair<int, const qm::pack::BuiltPackage*>>& versions) {
  for (const auto& [version, built] : versions) {
    bool all = !seen.md5s.empty();
    for (const auto& [name, md5] : seen.md5s) all = all && md5 == StemOf(*built, name);
    if (all) return version;
  }
  return 0;
}

void ExpectStartEnters(const fs::path& package, const fs::path& data) {
  StartSeen seen = StartAndLook(package, data);
  EXPECT_TRUE(seen.started) << seen.output;
  EXPECT_TRUE(seen.notOpened.empty()) << ::testing::PrintToString(seen.notOpened);
}

void ExpectNothingTorn(const fs::path& dir, const qm::pack::BuiltPackage& built,
                       const std::string& where) {
  auto check = qmtest::CheckDirectory(dir, built);
  EXPECT_TRUE(check.damaged.empty()) << where << ": " << ::testing::PrintToString(check.damaged);
}

int FailuresSoFar() {
  return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// Runs the writer once uncut to count its operations, then once for every cut point on a fresh
// copy of `initial`, calling `check` after each cut; prints how many cut points held.
void CampaignOver(const std::string& writer, const fs::path& initial,
                  const std::function<std::vector<std::string>(const fs::path& data)>& argv,
                  const std::function<bool(const std::string&)>& done,
                  const std::function<void(const fs::path& data, const CutRun& run)>& check) {
  std::uint64_t total = 0;
  {
    qmtest::TempDir measured;
    CopyTree(initial, measured / "data");
    CutRun whole = RunWithCut(measured / "data", argv(measured / "data"), 0, done);
    ASSERT_FALSE(whole.cut);
    total = whole.operations;
  }
  ASSERT_GT(total, 0u);
  int held = 0;
  int cuts = 0;
  auto points = CutPoints(total);
  for (std::uint64_t point : points) {
    SCOPED_TRACE(writer + ": cut at operation " + std::to_string(point) + " of " +
                 std::to_string(total));
    int before = FailuresSoFar();
    qmtest::TempDir dir;
    CopyTree(initial, dir / "data");
    CutRun run = RunWithCut(dir / "data", argv(dir / "data"), point, done);
    // A run may take a few operations fewer than the measured one and end before a late point.
    cuts += run.cut ? 1 : 0;
    check(dir / "data", run);
    if (FailuresSoFar() == before) ++held;
  }
  EXPECT_GE(2 * cuts, static_cast<int>(points.size())) << "most points must fall inside a run";
  std::cout << "power cut: " << writer << ": " << held << " held, "
            << points.size() - static_cast<std::size_t>(held) << " failed, of " << points.size()
            << " cut points (" << cuts << " inside the run) over " << total << " operations\n";
}

// The crash driver's hot-fix directories of a data directory.
fs::path LastDir(const qmtest::PackageFixture& fixture, const fs::path& data) {
  return data / fs::relative(fixture.lastDir(), fixture.dataDir());
}
fs::path CurDir(const qmtest::PackageFixture& fixture, const fs::path& data) {
  return data / fs::relative(fixture.curDir(), fixture.dataDir());
}

class PowerCut : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!PowerCutFs::Available(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(PowerCut, TheFirstStartsPackageCopy) {
  qmtest::PackageFixture fixture;
  auto built =
      fixture.WritePackage(qmtest::ProbeSource({.baseBundles = 4, .bundleBytes = 96 * 1024}));
  qmtest::TempDir empty;
  CampaignOver(
      "first-start copy", empty.path(),
      [&](const fs::path& data) {
        return std::vector<std::string>{Driver(), "start", fixture.packageDir().string(),
                                        data.string()};
      },
      [](const std::string& line) { return line == "crash driver: started"; },
      [&](const fs::path& data, const CutRun&) {
        if (fs::exists(LastDir(fixture, data))) {
          ExpectNothingTorn(LastDir(fixture, data), built, "after the cut");
        }
        ExpectStartEnters(fixture.packageDir(), data);
        auto check = qmtest::CheckDirectory(LastDir(fixture, data), built);
        EXPECT_TRUE(check.damaged.empty()) << ::testing::PrintToString(check.damaged);
        EXPECT_EQ(check.whole, static_cast<int>(built.bundles.size()) + 1);
      });
}

TEST_F(PowerCut, AGroupDownload) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::ProbeSource({.remoteBundles = 4, .bundleBytes = 96 * 1024});
  auto built = fixture.WritePackage(source);
  fixture.WriteDirectory(source, fixture.root() / "remote");
  qmtest::HttpServer server;
  server.ServeFolder(fixture.root() / "remote");
  ExpectStartEnters(fixture.packageDir(), fixture.dataDir());  // a warm player
  int extras = 0;
  for (const auto& bundle : built.bundles) extras += bundle.group == "extra" ? 1 : 0;
  auto download = [&](const fs::path& data) {
    return std::vector<std::string>{Driver(),      "download",   fixture.packageDir().string(),
                                    data.string(), server.url(), "extra"};
  };
  auto done = [](const std::string& line) { return StartsWith(line, "crash driver: download"); };
  CampaignOver(
      "group download", fixture.dataDir(), download, done,
      [&](const fs::path& data, const CutRun& run) {
        ExpectNothingTorn(CurDir(fixture, data), built, "after the cut");
        ExpectNothingTorn(LastDir(fixture, data), built, "after the cut");
        // Each file the job reported complete had its bytes and its name made durable first.
        EXPECT_GE(qmtest::CheckDirectory(CurDir(fixture, data), built).whole,
                  CountLines(run, "crash driver: file "));
        ExpectStartEnters(fixture.packageDir(), data);
        ChildProcess again(download(data));
        EXPECT_TRUE(again.WaitForLine(
            [](const std::string& line) { return line == "crash driver: download complete"; }, 60s))
            << again.output();
        again.Wait(10s);
        EXPECT_GE(qmtest::CheckDirectory(CurDir(fixture, data), built).whole, extras);
      });
}

// A player at version 2 and a remote root of version 3 whose changed bundles come as patches.
struct TwoToThree {
  qmtest::PackageFixture fixture;
  qm::pack::BuiltPackage two;
  qm::pack::BuiltPackage three;
  qmtest::HttpServer server;

  TwoToThree() {
    auto source =
        qmtest::ProbeSource({.baseBundles = 4, .remoteBundles = 2, .bundleBytes = 96 * 1024});
    source.hotVersion = 2;
    auto next = source;
    next.hotVersion = 3;
    // A small change in a base-group bundle beyond the base set and in a downloadable one, so
    // their patches are small.
    for (auto* bundle : {&next.groups[0].bundles[3], &next.groups[1].bundles[0]}) {
      bundle->assets[0].bytes[0] ^= 0xFF;
    }
    two = fixture.WritePackage(source);
    fs::path remote = fixture.root() / "remote";
    three = fixture.WriteDirectory(next, remote);
    auto patches = qm::pack::BuildPatches(
        fixture.settings(), three,
        {qm::pack::LoadOldVersion(fixture.settings(), fixture.packageDir())}, 3);
    qm::pack::WritePatches(fixture.settings(), three, patches, remote);
    server.ServeFolder(remote);
  }

  std::vector<std::string> Update(const fs::path& data) const {
    return {Driver(), "update", fixture.packageDir().string(), data.string(), server.url() + "/"};
  }
  static bool UpdateEnded(const std::string& line) {
    return StartsWith(line, "crash driver: update ");
  }
  int StartedVersion(const fs::path& data) const {
    StartSeen seen = StartAndLook(fixture.packageDir(), data);
    EXPECT_TRUE(seen.started) << seen.output;
    EXPECT_TRUE(seen.notOpened.empty()) << ::testing::PrintToString(seen.notOpened);
    return VersionOf(seen, {{3, &three}, {2, &two}});
  }
  void FinishUpdate(const fs::path& data) const {
    ChildProcess process(Update(data));
    EXPECT_TRUE(process.WaitForLine(
        [](const std::string& line) { return line == "crash driver: update complete"; }, 60s))
        << process.output();
    EXPECT_EQ(process.Wait(10s), 0) << process.output();
    EXPECT_EQ(StartedVersion(data), 3);
  }
  void ExpectNothingTornIn(const fs::path& data) const {
    ExpectNothingTorn(CurDir(fixture, data), three, "the current directory");
    ExpectNothingTorn(LastDir(fixture, data), two, "the last directory");
  }
};

TEST_F(PowerCut, AnUpdateWithPatchesAndItsCatalogue) {
  TwoToThree update;
  EXPECT_EQ(update.StartedVersion(update.fixture.dataDir()), 2);
  {
    // The update really goes through patches: the uncut run fetches them, not the whole files.
    qmtest::TempDir probe;
    CopyTree(update.fixture.dataDir(), probe / "data");
    ChildProcess process(update.Update(probe / "data"));
    ASSERT_TRUE(process.WaitForLine(TwoToThree::UpdateEnded, 60s)) << process.output();
    EXPECT_EQ(process.Wait(10s), 0) << process.output();
    int patch_requests = 0;
    for (const auto& seen : update.server.requests()) {
      patch_requests += seen.path.ends_with(".zst") ? 1 : 0;
    }
    std::string paths;
    for (const auto& seen : update.server.requests()) paths += seen.path + " ";
    EXPECT_GE(patch_requests, 1) << paths;
  }
  CampaignOver(
      "update with patches", update.fixture.dataDir(),
      [&](const fs::path& data) { return update.Update(data); }, TwoToThree::UpdateEnded,
      [&](const fs::path& data, const CutRun&) {
        update.ExpectNothingTornIn(data);
        EXPECT_NE(update.StartedVersion(data), 0);
        update.ExpectNothingTornIn(data);
        update.FinishUpdate(data);
      });
}

TEST_F(PowerCut, TheSwitchOfTheCurrentDirectoryToTheLast) {
  TwoToThree update;
  EXPECT_EQ(update.StartedVersion(update.fixture.dataDir()), 2);
  {
    ChildProcess process(update.Update(update.fixture.dataDir()));
    ASSERT_TRUE(process.WaitForLine(TwoToThree::UpdateEnded, 60s)) << process.output();
    ASSERT_EQ(process.Wait(10s), 0) << process.output();
  }
  // The next start takes the complete version 3 from the current directory as the last one.
  CampaignOver(
      "switch of current to last", update.fixture.dataDir(),
      [&](const fs::path& data) {
        return std::vector<std::string>{Driver(), "start", update.fixture.packageDir().string(),
                                        data.string()};
      },
      [](const std::string& line) { return line == "crash driver: started"; },
      [&](const fs::path& data, const CutRun&) {
        int version = update.StartedVersion(data);
        EXPECT_NE(version, 0);
        update.FinishUpdate(data);
      });
}

TEST_F(PowerCut, TheStoredSettings) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::ProbeSource({}));
  ExpectStartEnters(fixture.packageDir(), fixture.dataDir());
  const std::string key = qm::pack::SettingsText(qm::pack::BuildSettings::Default(), 107);
  CampaignOver(
      "stored settings", fixture.dataDir(),
      [&](const fs::path& data) {
        return std::vector<std::string>{Driver(), "prefs", data.string(), key, "100", "12"};
      },
      [](const std::string& line) { return line == "flushed 111"; },
      [&](const fs::path& data, const CutRun& run) {
        int last_flushed = -1;
        for (const auto& line : run.lines) {
          if (StartsWith(line, "flushed ")) last_flushed = std::stoi(line.substr(8));
        }
        std::optional<int> stored;
        EXPECT_NO_THROW(stored = qmtest::StoredInt(data, key));
        // What was flushed stays; the one write in flight may or may not have landed.
        if (last_flushed >= 0) {
          ASSERT_TRUE(stored.has_value());
          EXPECT_GE(*stored, last_flushed);
          EXPECT_LE(*stored, last_flushed + 1);
        }
        ExpectStartEnters(fixture.packageDir(), data);
      });
}

// Every file of a folder, by name, as bytes.
std::map<std::string, std::vector<std::uint8_t>> FilesOf(const fs::path& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) {
      files[entry.path().filename().string()] = qmtest::ReadFileBytes(entry.path());
    }
  }
  return files;
}

TEST_F(PowerCut, PackRewritingARemoteRoot) {
  // `quillmere pack` rewrites a served root of version 1 as version 2. After a cut the root must
  // still serve one whole version through its envelope; a file under a final name is never torn;
  // a second pack finishes the root.
  const fs::path tool = qmtest::BuildProgram("quillmere");
  const fs::path module = tool.parent_path().parent_path() / "lib" / "libquillmere_example_game.so";
  qmtest::TempDir work;
  fs::copy(fs::path(QM_SOURCE_DIR) / "examples/project", work / "v1", fs::copy_options::recursive);
  fs::copy(work / "v1", work / "v2", fs::copy_options::recursive);
  std::ofstream(work / "v2/bundles/levels/Level1.json") << R"({"level": 1, "name": "Flooded"})";
  std::ofstream(work / "v2/bundles/dlc/Bonus.json") << R"({"level": 99, "name": "Version two"})";
  auto pack = [&](const fs::path& project, const fs::path& root, const std::string& version) {
    return std::vector<std::string>{tool.string(),   "pack",          project.string(),
                                    "--remote-root", root.string(),   "--module",
                                    module.string(), "--hot-version", version};
  };
  auto run = [](const std::vector<std::string>& argv) {
    ChildProcess process(argv);
    EXPECT_EQ(process.Wait(60s), 0) << process.output();
  };
  run(pack(work / "v1", work / "root-v1", "1"));
  run(pack(work / "v2", work / "root-v2", "2"));
  const auto one = FilesOf(work / "root-v1");
  const auto two = FilesOf(work / "root-v2");
  const std::string catalogue = qm::pack::SettingsText(qm::pack::BuildSettings::Default(), 8);
  const std::string envelope = qm::pack::SettingsText(qm::pack::BuildSettings::Default(), 113);
  ASSERT_TRUE(one.contains(envelope) && two.contains(envelope));

  // Empty when `found` holds every file of `version` as built; else the names it lacks.
  auto lacking = [&](const std::map<std::string, std::vector<std::uint8_t>>& found,
                     const std::map<std::string, std::vector<std::uint8_t>>& version) {
    std::string names;
    for (const auto& [name, bytes] : version) {
      auto there = found.find(name);
      if (there == found.end() || there->second != bytes) names += " " + name;
    }
    return names;
  };
  CampaignOver(
      "pack rewriting a remote root", work / "root-v1",
      [&](const fs::path& root) { return pack(work / "v2", root, "2"); }, nullptr,
      [&](const fs::path& root, const CutRun&) {
        auto found = FilesOf(root);
        for (const auto& [name, bytes] : found) {
          auto in_one = one.find(name);
          auto in_two = two.find(name);
          bool as_built = (in_one != one.end() && in_one->second == bytes) ||
                          (in_two != two.end() && in_two->second == bytes);
          // Names of neither version are the writer's temporaries, never served.
          if (in_one != one.end() || in_two != two.end()) {
            EXPECT_TRUE(as_built) << name << " is torn";
          }
        }
        // Players trust the signed envelope, which pack puts in place last: it is one version's,
        // and every file of that version is there and whole. The catalogue under its plain name
        // is only the fallback of roots without digest names and may already be the next one's.
        auto served = found.find(envelope);
        ASSERT_NE(served, found.end()) << "the root lost its envelope";
        const auto* version = served->second == one.at(envelope)   ? &one
                              : served->second == two.at(envelope) ? &two
                                                                   : nullptr;
        ASSERT_NE(version, nullptr) << "the envelope is torn";
        auto named = *version;
        named.erase(catalogue);
        EXPECT_EQ(lacking(found, named), "") << "lacking what the envelope's version names";
        run(pack(work / "v2", root, "2"));
        EXPECT_EQ(lacking(FilesOf(root), two), "");
      });
}

}  // namespace
