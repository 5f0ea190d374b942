// The two-phase update (Check, then Download) against real loopback servers: what the check says a
// download costs is what the server then sends, pause holds the transfer, the bandwidth bound
// holds and follows a change, cancel leaves nothing half-landed, and each outcome names its file
// and root.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "catalogue/ace_ab_cfg.h"
#include "engine/asset_bundle.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "pack/patch_build.h"
#include "strings/main_const.h"
#include "testsupport/http_server.h"
#include "testsupport/nginx_server.h"
#include "testsupport/package_fixture.h"
#include "testsupport/tick.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::HotFixUpdater;
using Outcome = HotFixUpdater::Outcome;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMovieBytes = 16u << 20;
// The movie at about 6 MiB/s, so that a test acts while it arrives.
const qmtest::HttpServer::Behaviour kSlowly = {.fault = qmtest::HttpServer::Fault::Drip,
                                               .dripBytes = 128u << 10,
                                               .dripPause = std::chrono::milliseconds(20)};

// A bundle with a large map that stays and a note that changes with the version.
qm::pack::BundleSource Versioned(const std::string& name, bool encrypted, int version) {
  auto seed = static_cast<std::uint32_t>(std::hash<std::string>{}(name));
  std::string note = name + " at version " + std::to_string(version);
  return {name,
          encrypted,
          {},
          {{"Map.bin", "TextAsset", qmtest::PatternBytes(80000, seed)},
           {"Note.txt", "TextAsset", Bytes(note.begin(), note.end())}}};
}

// The base set; "levels" (in the package, changed in every version, patched where the root has
// patches), "music" (in the package, never changed) and "movies" (remote only: one large file of
// incompressible bytes that changes with the version).
qm::pack::PackageSource Version(int version, std::int32_t minVersion = 0) {
  auto source = qmtest::BaseSetSource(version);
  source.minVersion = minVersion;
  source.groups.push_back({"levels", true, {Versioned("resources_levels", true, version)}});
  source.groups.push_back({"music", true, {Versioned("resources_music", false, 1)}});
  source.groups.push_back(
      {"movies",
       false,
       {{"resources_movies",
         false,
         {},
         {{"Intro.bin", "TextAsset",
           qmtest::PatternBytes(kMovieBytes, static_cast<std::uint32_t>(version))}}}}});
  return source;
}

// A player started from the version 1 package, and two loopback roots of version 2: one with
// patches from version 1 (and a minimum version that forces the update), one with whole files.
class UpdatePhases : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.WritePackage(Version(1));
    v2_ = fixture_.WriteDirectory(Version(2), wholeRoot());
    fixture_.WriteDirectory(Version(2, 2), patchedRoot());
    auto patches = qm::pack::BuildPatches(
        fixture_.settings(), v2_,
        {qm::pack::LoadOldVersion(fixture_.settings(), fixture_.packageDir())}, 3);
    ASSERT_FALSE(patches.patches.empty());
    qm::pack::WritePatches(fixture_.settings(), v2_, patches, patchedRoot());
    whole_.ServeFolder(wholeRoot());
    patched_.ServeFolder(patchedRoot());
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
    bool ready = false;
    AceHotFixResManager::Init([&] { ready = true; });
    TickUntil([&] { return ready; });
    ASSERT_EQ(AceHotFixResManager::HotFixVersion, 1);
  }

  fs::path wholeRoot() const { return fixture_.root() / "whole"; }
  fs::path patchedRoot() const { return fixture_.root() / "patched"; }

  void TickUntil(const std::function<bool()>& done) { qmtest::TickUntil(*player_, done); }
  // Lets frames run for `seconds` of real time.
  void TickFor(double seconds) {
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    TickUntil([&] { return Clock::now() >= until; });
  }

  std::unique_ptr<HotFixUpdater> MakeUpdater(std::string root) {
    return std::make_unique<HotFixUpdater>(
        HotFixUpdater::Options{.roots = {std::move(root)}, .backOffSeconds = 0.05},
        [this](const HotFixUpdater::Progress& progress) { progress_ = progress; },
        [this](const HotFixUpdater::Result&) { ++completions_; });
  }

  // Checks through `updater` and answers what the check said.
  HotFixUpdater::CheckResult CheckWith(HotFixUpdater& updater) {
    std::optional<HotFixUpdater::CheckResult> answer;
    updater.Check([&](const HotFixUpdater::CheckResult& check) { answer = check; });
    TickUntil([&] { return answer.has_value(); });
    EXPECT_TRUE(updater.IsChecked());
    return *answer;
  }

  std::string FileOf(const std::string& bundle) const {
    for (const auto& built : v2_.bundles) {
      if (built.name == bundle) return built.fileName;
    }
    return {};
  }
  std::string MoviePath() const { return "/" + FileOf("resources_movies"); }
  // The Range header of the last request for the movie: a transfer that went on from its kept
  // bytes asks for the rest only.
  std::string LastMovieRange(const qmtest::HttpServer& server) const {
    std::string range;
    for (const auto& seen : server.requests()) {
      if (seen.path == MoviePath()) range = seen.range;
    }
    return range;
  }

  // The note of a bundle, read through the registry.
  std::string Note(const std::string& bundle) {
    auto opened = AceHotFixResManager::LoadAbRes(bundle);
    auto asset = opened ? opened->LoadAsset<engine::TextAsset>("Note.txt") : nullptr;
    return asset ? asset->text() : "(none)";
  }

  static const HotFixUpdater::GroupState& Group(const HotFixUpdater::CheckResult& check,
                                                const std::string& name) {
    for (const auto& group : check.groups) {
      if (group.group == name) return group;
    }
    throw std::logic_error("no group " + name);
  }

  void ExpectTheCheckToSayWhatTheDownloadFetches(qmtest::HttpServer& server, bool patches,
                                                 bool forced);

  qmtest::PackageFixture fixture_;
  qm::pack::BuiltPackage v2_;
  // A small send buffer, so that what the server counts is what the player takes.
  qmtest::HttpServer whole_{64 << 10};
  qmtest::HttpServer patched_;
  std::unique_ptr<engine::Player> player_;
  HotFixUpdater::Progress progress_;
  int completions_ = 0;
};

// Checks against `server`, downloads every group, and holds what the check said against what the
// server sent and what the download counted.
void UpdatePhases::ExpectTheCheckToSayWhatTheDownloadFetches(qmtest::HttpServer& server,
                                                             bool patches, bool forced) {
  {
    struct {
      qmtest::HttpServer* server;
      bool patches;
      bool forced;
    } c{&server, patches, forced};
    auto updater = MakeUpdater(c.server->url());
    auto check = CheckWith(*updater);
    ASSERT_EQ(check.outcome, Outcome::Available);
    EXPECT_EQ(check.versionBefore, 1);
    EXPECT_EQ(check.version, 2);
    EXPECT_EQ(check.forced, c.forced);
    EXPECT_EQ(check.minVersion, c.forced ? 2 : 0);
    EXPECT_FALSE(updater->IsDone());

    const auto& levels = Group(check, "levels");
    const auto& music = Group(check, "music");
    const auto& movies = Group(check, "movies");
    EXPECT_EQ(levels.missing.patch.files, c.patches ? 1 : 0);
    EXPECT_EQ(c.patches, levels.FetchBytes() < levels.FetchBytesWithoutPatches());
    // Unchanged and shipped: the package supplies it, at no network cost.
    EXPECT_FALSE(music.complete);
    EXPECT_EQ(music.missing.package.files, 1);
    EXPECT_EQ(music.missing.package.bytes, music.MissingBytes());
    EXPECT_EQ(music.FetchBytes(), 0);
    EXPECT_EQ(movies.MissingFiles(), 1);
    EXPECT_GT(movies.MissingBytes(), static_cast<std::int64_t>(kMovieBytes));
    EXPECT_EQ(movies.FetchBytes(), movies.MissingBytes());
    const std::int64_t fetch = check.missing.Network().bytes;
    EXPECT_EQ(fetch, levels.FetchBytes() + movies.FetchBytes());
    // The per-group query says the same as the check.
    auto local = HotFixUpdater::Local("movies");
    ASSERT_TRUE(local);
    EXPECT_EQ(local->MissingBytes(), movies.MissingBytes());
    EXPECT_FALSE(HotFixUpdater::Local("no such group"));

    std::uint64_t beforeDownload = c.server->BodyBytesSent();
    updater->Download();
    TickUntil([&] { return updater->IsDone(); });
    const auto& result = updater->result();
    EXPECT_EQ(result.outcome, Outcome::Updated) << result.text;
    EXPECT_EQ(completions_, 1);
    completions_ = 0;
    EXPECT_EQ(static_cast<std::int64_t>(c.server->BodyBytesSent() - beforeDownload), fetch);
    EXPECT_EQ(progress_.networkReceivedBytes, fetch);
    EXPECT_EQ(progress_.arrived.package.bytes, check.missing.package.bytes);
    EXPECT_EQ(progress_.arrived.package.files, check.missing.package.files);
    EXPECT_EQ(progress_.filesArrived, check.missing.All().files);
    EXPECT_EQ(progress_.secondsLeft, 0);
    EXPECT_EQ(Note("resources_levels"), "resources_levels at version 2");
    for (const auto& group : {"levels", "music", "movies"}) {
      auto after = HotFixUpdater::Local(group);
      ASSERT_TRUE(after);
      EXPECT_TRUE(after->complete) << group;
      EXPECT_EQ(after->MissingBytes(), 0) << group;
    }
  }
}

TEST_F(UpdatePhases, TheCheckSaysWhatTheDownloadThenFetchesWithPatches) {
  ExpectTheCheckToSayWhatTheDownloadFetches(patched_, true, true);
}

TEST_F(UpdatePhases, TheCheckSaysWhatTheDownloadThenFetchesWithoutPatches) {
  ExpectTheCheckToSayWhatTheDownloadFetches(whole_, false, false);
}

TEST_F(UpdatePhases, PauseHoldsTheTransferAndResumeCompletesIt) {
  auto updater = MakeUpdater(whole_.url());
  ASSERT_EQ(CheckWith(*updater).outcome, Outcome::Available);
  whole_.Misbehave(MoviePath(), kSlowly);
  updater->Download({"movies"});
  TickUntil([&] { return whole_.BodyBytesSent(MoviePath()) > (512u << 10); });
  updater->Pause();
  TickUntil([&] { return progress_.paused; });
  // What the connection's buffers took before the abort reached it has gone; nothing more follows.
  TickFor(0.2);
  std::uint64_t held = whole_.BodyBytesSent();
  std::size_t requests = whole_.requests().size();
  TickFor(1.0);
  EXPECT_EQ(whole_.BodyBytesSent(), held);
  EXPECT_EQ(whole_.requests().size(), requests);
  EXPECT_FALSE(updater->IsDone());
  EXPECT_EQ(progress_.bytesPerSecond, 0);
  EXPECT_LT(whole_.BodyBytesSent(MoviePath()), kMovieBytes);  // held halfway, not at the end

  updater->Resume();
  TickUntil([&] { return updater->IsDone(); });
  EXPECT_EQ(updater->result().outcome, Outcome::Updated) << updater->result().text;
  EXPECT_TRUE(updater->result().failures.empty());
  EXPECT_TRUE(HotFixUpdater::Local("movies")->complete);
  EXPECT_FALSE(HotFixUpdater::Local("levels")->complete);  // not asked for
  EXPECT_EQ(whole_.RequestCount(MoviePath()), 2);
  EXPECT_TRUE(LastMovieRange(whole_).starts_with("bytes=")) << LastMovieRange(whole_);
  EXPECT_NE(LastMovieRange(whole_), "bytes=0-");
}

TEST_F(UpdatePhases, TheBandwidthBoundHoldsAndFollowsAChangeWhileTheTransferRuns) {
  auto updater = MakeUpdater(whole_.url());
  ASSERT_EQ(CheckWith(*updater).outcome, Outcome::Available);
  // The rate the server gives over a window, once the connection's buffers are full.
  auto rate = [&](double seconds) {
    std::uint64_t from = whole_.BodyBytesSent(MoviePath());
    auto start = Clock::now();
    TickFor(seconds);
    double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(whole_.BodyBytesSent(MoviePath()) - from) / elapsed;
  };
  constexpr double kFirst = 512 * 1024;
  constexpr double kSecond = 1024 * 1024;
  HotFixUpdater::BandwidthLimit(static_cast<std::uint64_t>(kFirst));
  EXPECT_EQ(HotFixUpdater::BandwidthLimit(), static_cast<std::uint64_t>(kFirst));
  updater->Download({"movies"});
  TickUntil([&] { return whole_.BodyBytesSent(MoviePath()) > 0; });
  TickFor(2.0);
  double first = rate(5.0);
  EXPECT_NEAR(first, kFirst, kFirst * 0.1);
  HotFixUpdater::BandwidthLimit(static_cast<std::uint64_t>(kSecond));
  TickFor(0.5);
  double second = rate(5.0);
  EXPECT_NEAR(second, kSecond, kSecond * 0.1);
  ASSERT_FALSE(updater->IsDone()) << "the file should outlast the measurement";
  updater->Cancel();
}

TEST_F(UpdatePhases, CancelLeavesNothingHalfLandedAndALaterDownloadCompletes) {
  auto updater = MakeUpdater(whole_.url());
  ASSERT_EQ(CheckWith(*updater).outcome, Outcome::Available);
  whole_.Misbehave(MoviePath(), kSlowly);
  updater->Download();
  TickUntil([&] { return whole_.BodyBytesSent(MoviePath()) > (256u << 10); });
  updater->Cancel();
  EXPECT_TRUE(updater->IsDone());
  EXPECT_EQ(updater->result().outcome, Outcome::Cancelled);
  EXPECT_NE(std::find(updater->result().missing.begin(), updater->result().missing.end(),
                      "resources_movies"),
            updater->result().missing.end());
  TickFor(0.3);
  EXPECT_EQ(completions_, 0);
  // The aborted file never landed under its name; the catalogue stays adopted.
  EXPECT_FALSE(fs::exists(fixture_.curDir() / FileOf("resources_movies")));
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 2);
  EXPECT_FALSE(HotFixUpdater::Local("movies")->complete);

  auto again = MakeUpdater(whole_.url());
  again->Begin();
  TickUntil([&] { return again->IsDone(); });
  EXPECT_EQ(again->result().outcome, Outcome::Updated) << again->result().text;
  // The cancelled transfer's bytes were kept: the later one asked for the rest.
  EXPECT_TRUE(LastMovieRange(whole_).starts_with("bytes=")) << LastMovieRange(whole_);
  EXPECT_TRUE(HotFixUpdater::Local("movies")->complete);
  EXPECT_EQ(Note("resources_levels"), "resources_levels at version 2");
}

TEST_F(UpdatePhases, EachOutcomeNamesItsFileAndRootBesideItsText) {
  qmtest::HttpServer broken;  // answers with no catalogue at all
  broken.Put("/" + AceHotFixResManager::HotCfgFile(), std::string("this is no catalogue"));
  qmtest::HttpServer missing;  // lacks the movie
  missing.ServeFolder(wholeRoot());
  missing.Misbehave(MoviePath(), {.fault = qmtest::HttpServer::Fault::NotFound});
  std::string dead = "http://127.0.0.1:" + std::to_string(qmtest::FreeLoopbackPort());

  struct Case {
    std::string root;
    Outcome outcome;
    std::string file;
    std::string text;
  };
  const std::vector<Case> cases = {
      {dead, Outcome::Unreachable, AceHotFixResManager::HotCfgFile(), "no root answered"},
      {broken.url(), Outcome::Refused, AceHotFixResManager::HotCfgFile(), "was refused"},
      {missing.url(), Outcome::Incomplete, FileOf("resources_movies"), "failed last on"},
      {whole_.url(), Outcome::Updated, "", "is complete"},
      {whole_.url(), Outcome::UpToDate, "", "is complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HotFixUpdater::ToString(c.outcome));
    auto updater = std::make_unique<HotFixUpdater>(
        HotFixUpdater::Options{.roots = {c.root}, .retry = 1, .passes = 1, .backOffSeconds = 0},
        nullptr, nullptr);
    std::optional<HotFixUpdater::CheckResult> check;
    updater->Check([&](const HotFixUpdater::CheckResult& answer) { check = answer; });
    TickUntil([&] { return check.has_value(); });
    if (check->outcome == Outcome::Available) updater->Download();
    TickUntil([&] { return updater->IsDone(); });
    const auto& result = updater->result();
    EXPECT_EQ(result.outcome, c.outcome) << result.text;
    EXPECT_EQ(result.file, c.file);
    EXPECT_EQ(result.root, c.root);
    EXPECT_NE(result.text.find(c.text), std::string::npos) << result.text;
    if (c.outcome == Outcome::Unreachable || c.outcome == Outcome::Refused) {
      EXPECT_EQ(check->outcome, c.outcome);
      EXPECT_EQ(AceHotFixResManager::HotFixVersion, 1);
    }
  }
  EXPECT_THROW(HotFixUpdater({.roots = {whole_.url()}}, nullptr, nullptr).Download(),
               std::logic_error);
}

}  // namespace
