// A hostile first mirror in front of a good second root, tried by the real update job over
// loopback: a catalogue, a bundle or a patch whose body never ends, and a catalogue or a bundle
// that trickles in below the player's minimum speed. Each is cut off or given up on that root
// with a clear failure, and the update is taken whole from the second root.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "catalogue/catalogue_envelope.h"
#include "engine/asset_bundle.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "testsupport/http_server.h"
#include "testsupport/package_fixture.h"
#include "testsupport/tick.h"

namespace QuillmereMain::AceHotFix {
namespace {

namespace fs = std::filesystem;
using Fault = qmtest::HttpServer::Fault;

qm::pack::PackageSource Source(std::int32_t version, const std::string& level) {
  auto source = qmtest::BaseSetSource(version);
  source.groups.push_back(
      {"game", false, {qmtest::TextBundle("resources_levels", {{"One", level}})}});
  return source;
}

std::string FileOf(const qm::pack::BuiltPackage& built, const std::string& name) {
  for (const auto& bundle : built.bundles) {
    if (bundle.name == name) return bundle.fileName;
  }
  return {};
}

// Version 1 in the package, version 2 (another level text) at both roots; the hostile mirror
// comes first. Bounds are small so that the endless answers end quickly.
class HostileMirror : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.WritePackage(Source(1, "level one"));
    v2_ = fixture_.WriteDirectory(Source(2, "level two"), fixture_.root() / "v2");
    auto settings = fixture_.playerSettings();
    settings.maxCatalogueBytes = 256 * 1024;
    settings.minTransferSpeed = 1024;
    settings.minTransferSpeedWindow = std::chrono::seconds(1);
    player_ = std::make_unique<engine::Player>(settings);
    bool ready = false;
    AceHotFixResManager::Init([&] { ready = true; });
    qmtest::TickUntil(*player_, [&] { return ready; });
    ASSERT_EQ(AceHotFixResManager::HotFixVersion, 1);
    hostile_.ServeFolder(fixture_.root() / "v2");
    good_.ServeFolder(fixture_.root() / "v2");
  }

  HotFixUpdater::Result Update() {
    HotFixUpdater updater(
        {.roots = {hostile_.url() + "/", good_.url() + "/"}, .retry = 1, .backOffSeconds = 0.05},
        nullptr, nullptr);
    updater.Begin();
    qmtest::TickUntil(*player_, [&] { return updater.IsDone(); });
    return updater.result();
  }

  std::string LevelText() {
    auto asset = AceHotFixResManager::LoadAsset<engine::TextAsset>("Levels/One");
    return asset ? asset->text() : "(none)";
  }

  // Where a client asks for the catalogue: under the digest name its envelope gives.
  std::string CataloguePath() const {
    return "/" + DigestFileName("res_cfg.txt", Envelope().catalogue.sha256);
  }
  CatalogueEnvelope Envelope() const {
    return CatalogueEnvelope::Parse(
        qmtest::ReadFileBytes(fixture_.root() / "v2" / "res_cfg.txt.sig"));
  }

  static std::string Failures(const HotFixUpdater::Result& result) {
    std::string text;
    for (const auto& line : result.failures) text += line + "\n";
    return text;
  }

  void ExpectTakenFromTheGoodRoot(const HotFixUpdater::Result& result, const std::string& said) {
    EXPECT_EQ(result.outcome, HotFixUpdater::Outcome::Updated) << Failures(result);
    EXPECT_EQ(AceHotFixResManager::HotFixVersion, 2);
    EXPECT_EQ(LevelText(), "level two");
    EXPECT_NE(Failures(result).find(hostile_.url() + "/: "), std::string::npos) << Failures(result);
    EXPECT_NE(Failures(result).find(said), std::string::npos) << Failures(result);
    // Nothing the hostile root sent is left behind in the hot-fix directory.
    for (const auto& entry : fs::directory_iterator(fixture_.curDir())) {
      EXPECT_LE(entry.file_size(), 256u * 1024) << entry.path();
    }
  }

  qmtest::PackageFixture fixture_;
  qm::pack::BuiltPackage v2_;
  std::unique_ptr<engine::Player> player_;
  qmtest::HttpServer hostile_;
  qmtest::HttpServer good_;
};

TEST_F(HostileMirror, AnEndlessCatalogueIsCutOffAtTheCatalogueBound) {
  hostile_.Misbehave(CataloguePath(), {.fault = Fault::Endless});
  auto result = Update();
  // Bounded by the size its envelope names.
  ExpectTakenFromTheGoodRoot(
      result, "larger than the " + std::to_string(Envelope().catalogue.size) + " bytes expected");
  EXPECT_EQ(result.catalogueRoot, good_.url() + "/");
}

TEST_F(HostileMirror, AnEndlessBundleIsCutOffAtItsCatalogueSize) {
  const std::string level = FileOf(v2_, "resources_levels");
  hostile_.Misbehave("/" + level, {.fault = Fault::Endless});
  auto result = Update();
  auto size = fs::file_size(fixture_.root() / "v2" / level);
  ExpectTakenFromTheGoodRoot(result, "larger than the " + std::to_string(size) + " bytes");
  EXPECT_EQ(result.catalogueRoot, hostile_.url() + "/");
}

TEST_F(HostileMirror, ATricklingCatalogueFailsOnItsRootAndTheNextRootIsAsked) {
  hostile_.Misbehave(
      CataloguePath(),
      {.fault = Fault::Drip, .dripBytes = 8, .dripPause = std::chrono::milliseconds(100)});
  auto result = Update();
  ExpectTakenFromTheGoodRoot(result, "too slow");
  EXPECT_EQ(result.catalogueRoot, good_.url() + "/");
}

TEST_F(HostileMirror, ATricklingBundleFailsOnItsRootAndTheNextRootServesIt) {
  const std::string level = FileOf(v2_, "resources_levels");
  hostile_.Misbehave(
      "/" + level,
      {.fault = Fault::Drip, .dripBytes = 8, .dripPause = std::chrono::milliseconds(100)});
  auto result = Update();
  ExpectTakenFromTheGoodRoot(result, "too slow");
  bool fromGood = false;
  for (const auto& served : result.served) {
    if (served.name == "resources_levels") fromGood = served.source == good_.url() + "/";
  }
  EXPECT_TRUE(fromGood);
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
