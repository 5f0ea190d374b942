// A real caching proxy (varnish) in front of the origin, with the cache rules that
// docs/publishing-hotfix.md allows at the most: the envelope and the plain-named catalogue and
// patch index kept for a minute, every other file (bundles, patches, digest-named catalogues and
// indexes) for a year. A new version is published at the origin while the edge still holds the
// old envelope and the old plain-named catalogue: no update is refused, the player stays on the
// version the cached envelope names until that envelope leaves the edge, and no envelope is ever
// paired with another version's catalogue.
#include <gtest/gtest.h>

#include <memory>

#include "engine/asset_bundle.h"
#include "engine/log.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "testsupport/http_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"
#include "testsupport/tick.h"
#include "testsupport/varnish_server.h"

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

int PortOf(const std::string& url) {
  return std::stoi(url.substr(url.rfind(':') + 1));
}

class CachingProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.WritePackage(Source(1, "level one"));
    fixture_.WriteDirectory(Source(2, "level two"), origin());
    server_.ServeFolder(origin());
    edge_ = std::make_unique<qmtest::VarnishServer>(
        fixture_.root() / "edge", PortOf(server_.url()),
        qmtest::VarnishServer::Options{
            .rules = {{"\\.sig$", 60}, {"^/res_cfg\\.txt$", 60}, {"^/res_patch\\.txt$", 60}},
            .defaultTtlSeconds = 31536000});
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
    bool ready = false;
    AceHotFixResManager::Init([&] { ready = true; });
    qmtest::TickUntil(*player_, [&] { return ready; });
    ASSERT_EQ(AceHotFixResManager::HotFixVersion, 1);
  }

  fs::path origin() const { return fixture_.root() / "origin"; }

  // One update through the edge; no error or warning may be logged by it.
  HotFixUpdater::Result Update() {
    qmtest::LogCapture log;
    HotFixUpdater updater({.roots = {edge_->url() + "/"}, .retry = 1, .passes = 1}, nullptr,
                          nullptr);
    updater.Begin();
    qmtest::TickUntil(*player_, [&] { return updater.IsDone(); });
    EXPECT_TRUE(log.messages(engine::LogType::Error).empty())
        << ::testing::PrintToString(log.messages(engine::LogType::Error));
    // Besides the one that the loopback root is plain http.
    std::vector<std::string> warnings;
    for (auto& warning : log.messages(engine::LogType::Warning)) {
      if (warning.find(" is plain http") == std::string::npos) warnings.push_back(warning);
    }
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
    return updater.result();
  }

  std::string LevelText() {
    auto asset = AceHotFixResManager::LoadAsset<engine::TextAsset>("Levels/One");
    return asset ? asset->text() : "(none)";
  }

  // What the edge serves for `path` now.
  std::string EdgeBody(const std::string& path) {
    fs::path out = fixture_.root() / "edge-body";
    std::string command = "curl -s -o '" + out.string() + "' " + edge_->url() + path;
    EXPECT_EQ(std::system(command.c_str()), 0);
    auto bytes = qmtest::ReadFileBytes(out);
    return {bytes.begin(), bytes.end()};
  }

  qmtest::PackageFixture fixture_;
  qmtest::HttpServer server_;
  std::unique_ptr<qmtest::VarnishServer> edge_;
  std::unique_ptr<engine::Player> player_;
};

TEST_F(CachingProxy, PublishingMidRunRefusesNoUpdateAndPairsNoEnvelopeWithAnotherCatalogue) {
  auto first = Update();
  ASSERT_EQ(first.outcome, Outcome::Updated);
  ASSERT_EQ(LevelText(), "level two");
  const std::string cachedCatalogue = EdgeBody("/res_cfg.txt");

  // Version 3 is published at the origin in pack's order, envelope last; the edge still holds
  // version 2's envelope and plain-named catalogue.
  fixture_.WriteDirectory(Source(3, "level three"), origin());
  auto held = Update();
  EXPECT_EQ(held.outcome, Outcome::UpToDate);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 2);
  EXPECT_EQ(LevelText(), "level two");

  // The plain-named catalogue leaves the edge first and is version 3's there now, beside the
  // cached envelope of version 2: the player still takes version 2 by its digest name.
  edge_->Ban("^/res_cfg\\.txt$");
  ASSERT_NE(EdgeBody("/res_cfg.txt"), cachedCatalogue);
  EXPECT_EQ(Update().outcome, Outcome::UpToDate);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 2);

  // Once the envelope's minute is over at the edge, version 3 comes, whole and as signed.
  edge_->Ban("\\.sig$");
  auto updated = Update();
  EXPECT_EQ(updated.outcome, Outcome::Updated);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 3);
  EXPECT_EQ(LevelText(), "level three");
}

TEST_F(CachingProxy, AnEnvelopeNewerThanTheEdgesCatalogueStillFindsItsOwn) {
  ASSERT_EQ(Update().outcome, Outcome::Updated);
  const std::string cachedCatalogue = EdgeBody("/res_cfg.txt");
  fixture_.WriteDirectory(Source(3, "level three"), origin());
  // Only the envelope leaves the edge: the plain-named catalogue there is still version 2's.
  edge_->Ban("\\.sig$");
  ASSERT_EQ(EdgeBody("/res_cfg.txt"), cachedCatalogue);
  auto updated = Update();
  EXPECT_EQ(updated.outcome, Outcome::Updated);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 3);
  EXPECT_EQ(LevelText(), "level three");
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
