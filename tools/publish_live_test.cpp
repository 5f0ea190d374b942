// Players updating while a publish runs, straight from the bucket, through a Varnish edge with
// the documented cache rules (docs/edge.vcl), and through that edge in front of quillmere serve:
// every update stays on the old version or moves to the new one whole, and none is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "engine/object_store_s3.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "testsupport/package_fixture.h"
#include "testsupport/radosgw_server.h"
#include "testsupport/varnish_server.h"
#include "tools/publish.h"
#include "tools/static_server.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::HotFixUpdater;

// The cache rules the publishing guide gives for a Varnish edge.
fs::path EdgeRules() {
  return fs::path(QM_SOURCE_DIR) / "docs" / "edge.vcl";
}

bool TickUntil(engine::Player& player, const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    player.Tick();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return done();
}

class LivePublish : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.WritePackage(qmtest::BaseSetSource(1));
    options_ = {.names = qm::tools::RemoteRootNames::From(fixture_.settings()),
                .parallel = 2,
                .backOffSeconds = 0.05};
    v1_ = WriteVersion(1, 2);
    // Enough new bytes that the players ask many times while the bundles go up.
    v2_ = WriteVersion(2, 24);
  }

  fs::path WriteVersion(std::int32_t version, int bundles) {
    auto source = qmtest::BaseSetSource(version);
    std::mt19937_64 random(static_cast<std::uint64_t>(version));
    std::vector<qm::pack::BundleSource> dlc;
    for (int i = 0; i < bundles; ++i) {
      std::string text(256 * 1024, ' ');
      for (char& c : text) c = static_cast<char>('a' + random() % 26);
      dlc.push_back(qmtest::TextBundle("resources_dlc" + std::to_string(i), {{"Extra", text}}));
    }
    source.groups.push_back({"dlc", false, dlc});
    fs::path dir = fixture_.root() / ("v" + std::to_string(version));
    fixture_.WriteDirectory(source, dir);
    return dir;
  }

  HotFixUpdater::Result Update(engine::Player& player, const std::string& root) {
    HotFixUpdater updater({.roots = {root}}, nullptr, nullptr);
    updater.Begin();
    EXPECT_TRUE(TickUntil(player, [&] { return updater.IsDone(); }));
    return updater.result();
  }

  // Publishes v1, brings a player to it through `root`, then publishes v2 on another thread while
  // the player updates again and again.
  void ExpectWholeVersionsWhilePublishing(engine::ObjectStore& store, const std::string& root) {
    qm::tools::Publish(v1_, store, options_);
    engine::Player player(fixture_.playerSettings());
    bool ready = false;
    AceHotFixResManager::Init([&] { ready = true; });
    ASSERT_TRUE(TickUntil(player, [&] { return ready; }));
    auto first = Update(player, root);
    ASSERT_EQ(first.version, 1) << (first.failures.empty() ? "" : first.failures.front());

    std::atomic<bool> published{false};
    std::exception_ptr failure;
    std::thread publisher([&] {
      try {
        qm::tools::Publish(v2_, store, options_);
      } catch (...) {
        failure = std::current_exception();
      }
      published = true;
    });
    std::vector<HotFixUpdater::Result> results;
    while (!published) results.push_back(Update(player, root));
    publisher.join();
    if (failure) std::rethrow_exception(failure);
    results.push_back(Update(player, root));

    EXPECT_GT(results.size(), 1u) << "the publish ended before the players asked";
    for (std::size_t i = 0; i < results.size(); ++i) {
      const auto& result = results[i];
      EXPECT_TRUE(result.outcome == HotFixUpdater::Outcome::UpToDate ||
                  result.outcome == HotFixUpdater::Outcome::Updated)
          << "update " << i << ": " << HotFixUpdater::ToString(result.outcome);
      EXPECT_TRUE(result.version == 1 || result.version == 2) << "update " << i;
      EXPECT_TRUE(result.missing.empty()) << "update " << i << " misses " << result.missing.front();
      for (const auto& line : result.failures) ADD_FAILURE() << "update " << i << ": " << line;
    }
    EXPECT_EQ(results.back().version, 2);
  }

  qmtest::PackageFixture fixture_;
  qm::tools::PublishOptions options_;
  fs::path v1_;
  fs::path v2_;
};

class LivePublishS3 : public LivePublish {
 protected:
  void SetUp() override {
    if (!qmtest::RadosGateway::Available()) {
      GTEST_SKIP() << "Ceph's RADOS Gateway is not installed (scripts/setup.sh installs it)";
    }
    LivePublish::SetUp();
    gateway_ = &qmtest::RadosGateway::Shared();
    bucket_ = "live-" + std::to_string(++buckets_);
    gateway_->CreatePublicBucket(bucket_);
    store_ = engine::MakeS3Store({.endpoint = gateway_->endpoint(),
                                  .region = qmtest::RadosGateway::kRegion,
                                  .bucket = bucket_,
                                  .prefix = "hot",
                                  .accessKeyId = qmtest::RadosGateway::kAccessKey,
                                  .secretAccessKey = qmtest::RadosGateway::kSecretKey,
                                  .sessionToken = {}});
  }

  static inline int buckets_ = 0;
  qmtest::RadosGateway* gateway_ = nullptr;
  std::string bucket_;
  std::unique_ptr<engine::ObjectStore> store_;
};

TEST_F(LivePublishS3, PlayersReadingTheBucketSeeOneWholeVersion) {
  ExpectWholeVersionsWhilePublishing(*store_, gateway_->endpoint() + "/" + bucket_ + "/hot/");
}

TEST_F(LivePublishS3, PlayersBehindACacheSeeOneWholeVersion) {
  if (!fs::exists("/usr/sbin/varnishd")) GTEST_SKIP() << "varnishd is not installed";
  qmtest::VarnishServer edge(fixture_.root() / "edge", gateway_->port(), EdgeRules());
  ExpectWholeVersionsWhilePublishing(*store_, edge.url() + "/" + bucket_ + "/hot/");
}

TEST_F(LivePublish, PlayersBehindACacheInFrontOfServeSeeOneWholeVersion) {
  if (!fs::exists("/usr/sbin/varnishd")) GTEST_SKIP() << "varnishd is not installed";
  fs::path served = fixture_.root() / "served";
  auto store = engine::MakeFolderStore(served);
  qm::tools::StaticServer origin({.root = served});
  origin.Start();
  qmtest::VarnishServer edge(fixture_.root() / "edge", origin.port(), EdgeRules());
  ExpectWholeVersionsWhilePublishing(*store, edge.url() + "/");
  origin.Stop();
}

}  // namespace
