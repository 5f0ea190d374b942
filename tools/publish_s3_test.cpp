// quillmere publish against a real S3 server (the RADOS Gateway on 127.0.0.1), and players
// updating from the bucket's own HTTP endpoint, as a CDN's origin is read.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/object_store_s3.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "pack/patch_build.h"
#include "testsupport/package_fixture.h"
#include "testsupport/radosgw_server.h"
#include "tools/publish.h"

namespace {

namespace fs = std::filesystem;
using qm::tools::PublishAction;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::HotFixUpdater;

class PublishS3 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qmtest::RadosGateway::Available()) {
      GTEST_SKIP() << "Ceph's RADOS Gateway is not installed (scripts/setup.sh installs it)";
    }
    gateway_ = &qmtest::RadosGateway::Shared();
    bucket_ = "publish-" + std::to_string(++buckets_);
    gateway_->CreatePublicBucket(bucket_);
    fixture_.WritePackage(qmtest::BaseSetSource(1));
    options_ = {.names = qm::tools::RemoteRootNames::From(fixture_.settings()),
                .backOffSeconds = 0.05};
  }

  std::unique_ptr<engine::ObjectStore> Store(
      std::string secret = qmtest::RadosGateway::kSecretKey) {
    return engine::MakeS3Store({.endpoint = gateway_->endpoint(),
                                .region = qmtest::RadosGateway::kRegion,
                                .bucket = bucket_,
                                .prefix = "hot/live",
                                .accessKeyId = qmtest::RadosGateway::kAccessKey,
                                .secretAccessKey = secret,
                                .sessionToken = {}});
  }
  // The root a player is given: the bucket's own HTTP endpoint, read without keys.
  std::string PublicRoot() const { return gateway_->endpoint() + "/" + bucket_ + "/hot/live/"; }

  fs::path WriteVersion(std::int32_t version, const std::string& dlcText,
                        std::size_t dlcBytes = 0) {
    auto source = qmtest::BaseSetSource(version);
    std::string text = dlcText + std::string(dlcBytes, 'x');
    source.groups.push_back(
        {"dlc", false, {qmtest::TextBundle("resources_dlc", {{"Extra", text}})}});
    fs::path dir = fixture_.root() / ("v" + std::to_string(version));
    auto built = fixture_.WriteDirectory(source, dir);
    if (!last_.empty()) {
      auto patches = qm::pack::BuildPatches(fixture_.settings(), built,
                                            {qm::pack::LoadOldVersion(fixture_.settings(), last_)});
      qm::pack::WritePatches(fixture_.settings(), built, patches, dir);
    }
    last_ = dir;
    return dir;
  }

  static inline int buckets_ = 0;
  qmtest::RadosGateway* gateway_ = nullptr;
  std::string bucket_;
  qmtest::PackageFixture fixture_;
  qm::tools::PublishOptions options_;
  fs::path last_;
};

// Runs the player's frames until `done`, for at most 30 s.
bool TickUntil(engine::Player& player, const std::function<bool()>& done) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    player.Tick();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  return done();
}

HotFixUpdater::Result Update(engine::Player& player, const std::string& root) {
  HotFixUpdater updater({.roots = {root}}, nullptr, nullptr);
  updater.Begin();
  EXPECT_TRUE(TickUntil(player, [&] { return updater.IsDone(); }));
  return updater.result();
}

TEST_F(PublishS3, PublishesVersionsWithTheirCacheRulesAndPlayersUpdateFromTheBucket) {
  auto store = Store();
  fs::path v1 = WriteVersion(1, "one");
  auto first = qm::tools::Publish(v1, *store, options_);
  EXPECT_FALSE(first.actions.empty());
  fs::path v2 = WriteVersion(2, "two");
  auto second = qm::tools::Publish(v2, *store, options_);

  // What the bucket serves to anyone: the bytes, the cache rule and the type of each file.
  httplib::Client client("127.0.0.1", gateway_->port());
  for (const auto& action : second.actions) {
    auto answer = client.Get("/" + bucket_ + "/hot/live/" + action.key);
    ASSERT_TRUE(answer) << action.key;
    ASSERT_EQ(answer->status, 200) << action.key;
    EXPECT_EQ(answer->body.size(), action.size) << action.key;
    EXPECT_EQ(answer->get_header_value("Cache-Control"), qm::tools::CacheControlFor(action.key))
        << action.key;
    EXPECT_EQ(answer->get_header_value("Content-Type"), qm::tools::ContentTypeFor(action.key))
        << action.key;
  }
  // Only the changed files went up the second time; a third publish puts nothing.
  auto count = [](const qm::tools::PublishReport& report, PublishAction::Kind kind) {
    return std::count_if(report.actions.begin(), report.actions.end(),
                         [kind](const auto& action) { return action.kind == kind; });
  };
  EXPECT_GT(count(second, PublishAction::Kind::Skip), 0);
  EXPECT_EQ(count(qm::tools::Publish(v2, *store, options_), PublishAction::Kind::Upload), 0);

  engine::Player player(fixture_.playerSettings());
  bool ready = false;
  AceHotFixResManager::Init([&] { ready = true; });
  ASSERT_TRUE(TickUntil(player, [&] { return ready; }));
  auto result = Update(player, PublicRoot());
  EXPECT_EQ(result.outcome, HotFixUpdater::Outcome::Updated);
  EXPECT_EQ(result.version, 2);
  EXPECT_TRUE(result.failures.empty());

  // Pruning to one version removes version 1's own bundle and keeps the live version whole.
  options_.pruneKeep = 1;
  auto pruned = qm::tools::Publish(v2, *store, options_);
  EXPECT_GT(count(pruned, PublishAction::Kind::Remove), 0);
  for (const auto& action : pruned.actions) {
    if (action.kind == PublishAction::Kind::Remove) {
      EXPECT_FALSE(store->Head(action.key)) << action.key;
    } else {
      EXPECT_TRUE(store->Head(action.key)) << action.key;
    }
  }
}

TEST_F(PublishS3, AWrongSecretIsRefusedByTheServerAndPublishesNothing) {
  auto store = Store("not-the-secret");
  fs::path v1 = WriteVersion(1, "one");
  try {
    qm::tools::Publish(v1, *store, options_);
    ADD_FAILURE() << "published with a wrong secret";
  } catch (const engine::ObjectStoreError& failure) {
    EXPECT_FALSE(failure.transient()) << failure.what();
    EXPECT_NE(std::string(failure.what()).find("403"), std::string::npos) << failure.what();
  }
  EXPECT_TRUE(Store()->List().empty());
}

}  // namespace
