// Hostile roots against the real update job over loopback, each with envelopes that pack signed
// with the build's own key: a replayed older version, the same version with other content, a stale
// first mirror beside a newer second root, another game's or platform's envelope, an expired one
// and an endless envelope body, through the updater and, for the rollback floor, through the
// download manager. Each is refused with one error naming the root, and the installed
// version, its catalogue and its files stay. One process per case, since the resource manager's
// paths are kept for the process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "catalogue/accepted_version.h"
#include "catalogue/catalogue_envelope.h"
#include "catalogue/catalogue_signature.h"
#include "engine/asset_bundle.h"
#include "engine/log.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "pack/envelope_signing.h"
#include "testsupport/http_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"
#include "testsupport/tick.h"

namespace QuillmereMain::AceHotFix {
namespace {

namespace fs = std::filesystem;
using Outcome = HotFixUpdater::Outcome;

qm::pack::PackageSource Source(std::int32_t version, const std::string& level) {
  auto source = qmtest::BaseSetSource(version);
  source.groups.push_back(
      {"game", false, {qmtest::TextBundle("resources_levels", {{"One", level}})}});
  return source;
}

class EnvelopeAttacks : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.WritePackage(Source(1, "level one"));
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
    bool ready = false;
    AceHotFixResManager::Init([&] { ready = true; });
    qmtest::TickUntil(*player_, [&] { return ready; });
    ASSERT_EQ(AceHotFixResManager::HotFixVersion, 1);
  }

  // A root of `version` whose level reads `level`, served on loopback; `change` may rewrite its
  // folder (the envelope, say) before it is served. Answers the root's URL.
  std::string Root(std::int32_t version, const std::string& level,
                   const std::function<void(const fs::path&)>& change = {}) {
    fs::path dir = fixture_.root() / ("root" + std::to_string(servers_.size()));
    fixture_.WriteDirectory(Source(version, level), dir);
    if (change) change(dir);
    servers_.push_back(std::make_unique<qmtest::HttpServer>());
    servers_.back()->ServeFolder(dir);
    return servers_.back()->url() + "/";
  }

  // The envelope of the root in `dir` made again with `change` applied, signed with the build's
  // key as pack signs it.
  void Resign(const fs::path& dir, const std::function<void(CatalogueEnvelope&)>& change) {
    auto catalogue = qmtest::ReadFileBytes(dir / AceHotFixResManager::HotCfgFile());
    CatalogueEnvelope envelope = qm::pack::MakeEnvelope(fixture_.settings(), catalogue);
    change(envelope);
    qm::pack::SignEnvelope(fixture_.settings(), envelope);
    std::string text = envelope.FileText();
    qmtest::WriteFileBytes(dir / CatalogueSignatureFileName(), qmtest::BytesOf(text));
  }

  HotFixUpdater::Result Update(std::vector<std::string> roots) {
    HotFixUpdater updater({.roots = std::move(roots), .retry = 1, .passes = 1, .backOffSeconds = 0},
                          nullptr, nullptr);
    updater.Begin();
    qmtest::TickUntil(*player_, [&] { return updater.IsDone(); });
    return updater.result();
  }

  std::string LevelText() {
    auto asset = AceHotFixResManager::LoadAsset<engine::TextAsset>("Levels/One");
    return asset ? asset->text() : "(none)";
  }

  // Updates to version 3 from a genuine root, as a player that has seen it.
  void ReachVersionThree() {
    auto result = Update({Root(3, "level three")});
    ASSERT_EQ(result.outcome, Outcome::Updated);
    ASSERT_EQ(AceHotFixResManager::HotFixVersion, 3);
    ASSERT_EQ(LevelText(), "level three");
  }

  // Runs `attack` and checks that it was refused with one error holding every text of `says`,
  // and that the installed version, its level and its catalogue file stayed.
  void ExpectRefused(const std::function<HotFixUpdater::Result()>& attack,
                     const std::vector<std::string>& says) {
    const std::int32_t version = AceHotFixResManager::HotFixVersion;
    const std::string level = LevelText();
    const fs::path catalogue = AceHotFixResManager::HotFixCurCfgPath();
    const bool hadCatalogue = fs::exists(catalogue);
    const auto before =
        hadCatalogue ? qmtest::ReadFileBytes(catalogue) : std::vector<std::uint8_t>{};
    qmtest::LogCapture log;
    HotFixUpdater::Result result = attack();
    EXPECT_EQ(result.outcome, Outcome::Refused);
    auto errors = log.messages(engine::LogType::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    for (const auto& text : says) EXPECT_NE(errors[0].find(text), std::string::npos) << errors[0];
    EXPECT_EQ(AceHotFixResManager::HotFixVersion, version);
    EXPECT_EQ(LevelText(), level);
    EXPECT_EQ(fs::exists(catalogue), hadCatalogue);
    if (hadCatalogue) {
      EXPECT_EQ(qmtest::ReadFileBytes(catalogue), before);
    }
  }

  qmtest::PackageFixture fixture_;
  std::unique_ptr<engine::Player> player_;
  std::vector<std::unique_ptr<qmtest::HttpServer>> servers_;
};

TEST_F(EnvelopeAttacks, AnOlderVersionIsRefusedAsARollback) {
  ReachVersionThree();
  std::string old = Root(2, "level two");
  ExpectRefused(
      [&] { return Update({old}); },
      {old, "offers hot-fix version 2, older than version 3", "hot-fix version 3 stays installed"});
  // The refusal is durable: a later start of the same data directory still refuses it.
  ExpectRefused([&] { return Update({old}); }, {"older than version 3"});
}

// A game that fetches its catalogue through the download manager keeps the same floor as the
// updater: the version it lands raises the floor, and an older or changed one is refused by both.
TEST_F(EnvelopeAttacks, TheDownloadManagerKeepsTheSameRollbackFloor) {
  AceHotFixDownloadManager::Init();
  auto download = [&](const std::string& root) {
    std::optional<bool> fetched;
    AceHotFixDownloadManager::Download(
        root + AceHotFixResManager::HotCfgFile(), AceHotFixResManager::HotFixCurCfgPath(),
        [&](bool ok) { fetched = ok; }, 1);
    qmtest::TickUntil(*player_, [&] { return fetched.has_value(); });
    return *fetched;
  };
  ASSERT_TRUE(download(Root(3, "level three")));
  auto floor = AcceptedVersion::Load(fs::path(AceHotFixResManager::HotFixDir()) /
                                     (AceHotFixResManager::HotCfgFile() + ".accepted"));
  ASSERT_TRUE(floor);
  EXPECT_EQ(floor->hotVersion, 3);
  const auto landed = qmtest::ReadFileBytes(AceHotFixResManager::HotFixCurCfgPath());

  struct Case {
    std::string root;
    std::string says;
  };
  const std::vector<Case> cases = {
      {Root(2, "level two"), "offers hot-fix version 2, older than version 3"},
      {Root(3, "level evil"), "offers hot-fix version 3 with another catalogue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    qmtest::LogCapture log;
    EXPECT_FALSE(download(c.root));
    auto errors = log.messages(engine::LogType::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    EXPECT_NE(errors[0].find(c.root), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
    EXPECT_EQ(qmtest::ReadFileBytes(AceHotFixResManager::HotFixCurCfgPath()), landed);
    // The updater refuses it from the floor the download manager raised.
    ExpectRefused([&] { return Update({c.root}); }, {c.says});
  }
  // Where signatures are not required a rollback is still refused.
  SetCatalogueSignatureRequired(false);
  EXPECT_FALSE(download(cases[0].root));
  EXPECT_EQ(qmtest::ReadFileBytes(AceHotFixResManager::HotFixCurCfgPath()), landed);
}

TEST_F(EnvelopeAttacks, TheSameVersionWithOtherContentIsRefused) {
  ReachVersionThree();
  std::string other = Root(3, "level evil");
  ExpectRefused([&] { return Update({other}); },
                {other, "offers hot-fix version 3 with another catalogue"});
}

TEST_F(EnvelopeAttacks, AStaleFirstMirrorCannotHoldBackANewerSecondRoot) {
  std::string stale = Root(2, "level two");
  std::string fresh = Root(3, "level three");
  auto result = Update({stale, fresh});
  EXPECT_EQ(result.outcome, Outcome::Updated);
  EXPECT_EQ(result.catalogueRoot, fresh);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 3);
  EXPECT_EQ(LevelText(), "level three");
  // Both envelopes were asked for; the stale root's catalogue never was.
  EXPECT_EQ(servers_[0]->RequestCount("/" + CatalogueSignatureFileName()), 1);
  EXPECT_EQ(servers_[0]->RequestCount("/" + AceHotFixResManager::HotCfgFile()), 0);
}

TEST_F(EnvelopeAttacks, AnotherGamesOrPlatformsEnvelopeIsRefusedThoughTheKeyIsTrusted) {
  const std::vector<std::pair<std::function<void(CatalogueEnvelope&)>, std::string>> cases = {
      {[](CatalogueEnvelope& e) { e.gameId = "another-game"; }, "for game \"another-game\""},
      {[](CatalogueEnvelope& e) { e.platform = "Android"; }, "on \"Android\""},
  };
  for (const auto& [change, says] : cases) {
    SCOPED_TRACE(says);
    std::string root = Root(2, "level two", [&](const fs::path& dir) { Resign(dir, change); });
    ExpectRefused([&] { return Update({root}); }, {root, says, "hot-fix version 1 stays"});
  }
}

TEST_F(EnvelopeAttacks, AnExpiredEnvelopeIsRefusedAndARenewedOneIsTaken) {
  const std::int64_t now = EnvelopeClockNow();
  std::string expired = Root(2, "level two", [&](const fs::path& dir) {
    Resign(dir, [&](CatalogueEnvelope& e) { e.expires = now - 60; });
  });
  ExpectRefused([&] { return Update({expired}); }, {expired, "expired"});

  // The same root renewed without rebuilding anything.
  std::string renewed = Root(2, "level two", [&](const fs::path& dir) {
    qm::pack::WriteEnvelope(fixture_.settings(), dir, now + 3600);
  });
  EXPECT_EQ(Update({renewed}).outcome, Outcome::Updated);
  EXPECT_EQ(LevelText(), "level two");
}

TEST_F(EnvelopeAttacks, AnEndlessEnvelopeIsCutOffAtItsCap) {
  qmtest::HttpServer endless;
  endless.Put("/" + CatalogueSignatureFileName(), std::string(8 << 20, 'x'));
  qmtest::LogCapture log;
  auto result = Update({endless.url() + "/"});
  EXPECT_EQ(result.outcome, Outcome::Refused);
  ASSERT_FALSE(result.failures.empty());
  EXPECT_NE(result.failures[0].find("larger than the 4096 bytes"), std::string::npos)
      << result.failures[0];
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 1);
  EXPECT_EQ(endless.RequestCount("/" + AceHotFixResManager::HotCfgFile()), 0);
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
