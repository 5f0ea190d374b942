// The update helper against `quillmere serve`'s server: the second check of an unchanged remote
// root is one 304, as the server's own request log shows.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "testsupport/package_fixture.h"
#include "tools/static_server.h"

namespace {

using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::HotFixUpdater;

// Packs the base set as version 1 into the fixture's package and a version 2 with one more group
// into the served directory, then runs two updates in a row against that server. The first has to
// install version 2 and the second has to find nothing newer. The log callback gathers request
// lines under a mutex, and they are read once the server has stopped.
TEST(StaticServerUpdate, AnUnchangedCatalogueCostsOneNotModifiedAnswer) {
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
  // Ticking stops after 20 seconds, so an update that never finishes fails the test instead of
  // hanging it. The lambda returns nothing because ASSERT_TRUE needs a void function.
  auto tickUntil = [&](const std::function<bool()>& done) {
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < limit) {
      player.Tick();
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    ASSERT_TRUE(done());
  };
  tickUntil([&] { return ready; });

  // Each call builds a new updater, so the second can't rely on anything held in the first object.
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
  server.Stop();

  // The closing space ends the path, so a longer name with the same beginning doesn't match.
  const std::string catalogue = "GET /" + AceHotFixResManager::HotCfgFile() + " ";
  std::vector<std::string> checks;
  std::lock_guard lock(mutex);
  for (const auto& line : lines) {
    // What is kept is the rest of the line, such as "304 0 bytes".
    if (line.rfind(catalogue, 0) == 0) checks.push_back(line.substr(catalogue.size()));
  }
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].substr(0, 4), "200 ");
  EXPECT_EQ(checks[1], "304 0 bytes");
}

}  // namespace
