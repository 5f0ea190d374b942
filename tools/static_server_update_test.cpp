// The update helper against `quillmere serve`'s server: the second check of an unchanged remote
// root is one conditional request for its envelope, answered 304, as the server's own log shows.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "catalogue/catalogue_signature.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "testsupport/package_fixture.h"
#include "tools/static_server.h"

namespace {

using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::HotFixUpdater;

TEST(StaticServerUpdate, AnUnchangedCatalogueCostsOnlyAConditionalRequestForItsEnvelope) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource(1));
  auto v2 = qmtest::BaseSetSource(2);
  v2.groups.push_back({"dlc", false, {qmtest::TextBundle("resources_dlc", {{"Extra", "x"}})}});
  fixture.WriteDirectory(v2, fixture.root() / "remote");
  std::mutex mutex;
  std::vector<std::string> lines;
  qm::tools::StaticServer server(
      {.root = fixture.root() / "remote", .log = [&](const std::string& line) {
         std::lock_guard lock(mutex);
         lines.push_back(line);
       }});
  server.Start();
  engine::Player player(fixture.playerSettings());
  bool ready = false;
  AceHotFixResManager::Init([&] { ready = true; });
  auto tickUntil = [&](const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      player.Tick();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_TRUE(done());
  };
  tickUntil([&] { return ready; });

  auto update = [&] {
    HotFixUpdater updater({.roots = {server.url()}}, nullptr, nullptr);
    updater.Begin();
    tickUntil([&] { return updater.IsDone(); });
    return updater.result();
  };
  auto first = update();
  EXPECT_EQ(first.outcome, HotFixUpdater::Outcome::Updated);
  EXPECT_FALSE(first.catalogueNotModified);
  auto second = update();
  EXPECT_EQ(second.outcome, HotFixUpdater::Outcome::UpToDate);
  EXPECT_TRUE(second.catalogueNotModified);
  // An envelope in place that changed since it was fetched is never vouched for by a 304.
  const auto kept =
      QuillmereMain::AceHotFix::CatalogueSignatureFile(AceHotFixResManager::HotFixCurCfgPath());
  std::ofstream(kept, std::ios::app) << "\n";
  auto third = update();
  EXPECT_EQ(third.outcome, HotFixUpdater::Outcome::UpToDate);
  EXPECT_TRUE(third.failures.empty());
  server.Stop();

  std::vector<std::string> catalogues;
  std::vector<std::string> envelopes;
  std::lock_guard lock(mutex);
  for (const auto& line : lines) {
    if (line.rfind("GET /res_cfg.txt.sig ", 0) == 0) envelopes.push_back(line.substr(21));
    if (line.rfind("GET /res_cfg.", 0) == 0 && line.rfind("GET /res_cfg.txt.sig ", 0) != 0) {
      catalogues.push_back(line);
    }
  }
  // Fetched, then asked conditionally, then fetched again once the copy in place changed.
  ASSERT_EQ(envelopes.size(), 3u);
  EXPECT_EQ(envelopes[0].substr(0, 4), "200 ");
  EXPECT_EQ(envelopes[1], "304 0 bytes");
  EXPECT_EQ(envelopes[2].substr(0, 4), "200 ");
  // Once, by its digest name, with the whole body.
  ASSERT_EQ(catalogues.size(), 1u) << ::testing::PrintToString(catalogues);
  EXPECT_NE(catalogues[0].find(" 200 "), std::string::npos) << catalogues[0];
  EXPECT_EQ(catalogues[0].find("GET /res_cfg.txt "), std::string::npos) << catalogues[0];
}

}  // namespace
