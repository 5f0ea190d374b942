// Hostile mirrors tried by the real update job over loopback.
//
// A first mirror in front of a good second root: a catalogue or a bundle whose body never ends,
// and a catalogue or a bundle that trickles in below the player's minimum speed. Each is cut off
// or given up on that root with a clear failure, and the update is taken whole from the second.
//
// A mirror serving the genuine signed catalogue with a forged bundle of the genuine one's size
// and XXH3-128 (a UI text bundle, a script bundle, a code bundle holding another validly signed
// module): each is refused by its SHA-256, and the installed version's files stay as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/catalogue_envelope.h"
#include "crypto/base64.h"
#include "engine/asset_bundle.h"
#include "engine/content_digest.h"
#include "engine/player.h"
#include "engine/sha256.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "pack/code_bundle.h"
#include "testsupport/http_server.h"
#include "testsupport/package_fixture.h"
#include "testsupport/tick.h"
#include "testsupport/xxh3_forgery.h"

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

  void ExpectUpdatedDespite(const HotFixUpdater::Result& result, const std::string& said) {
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
  ExpectUpdatedDespite(
      result, "larger than the " + std::to_string(Envelope().catalogue.size) + " bytes expected");
  EXPECT_EQ(result.catalogueRoot, good_.url() + "/");
}

// A catalogue of the envelope's size that still decodes, with one digit of an entry changed: its
// SHA-256, taken as it streams, refuses it before it is staged, let alone renamed into place.
TEST_F(HostileMirror, ACatalogueWithOtherBytesOfTheEnvelopesSizeNeverLands) {
  const auto genuine = qmtest::ReadFileBytes(fixture_.root() / "v2" / "res_cfg.txt");
  // The file is the Base64 of its JSON text, which keeps its length when one digit changes.
  auto json = qm::Base64Decode(
      std::string_view(reinterpret_cast<const char*>(genuine.data()), genuine.size()));
  std::string text(json.begin(), json.end());
  std::size_t digit = text.find("\"md5\":\"") + 7;
  ASSERT_LT(digit, text.size());
  text[digit] = text[digit] == 'a' ? 'b' : 'a';
  std::string encoded = qm::Base64Encode(std::vector<std::uint8_t>(text.begin(), text.end()));
  std::vector<std::uint8_t> forged(encoded.begin(), encoded.end());
  ASSERT_EQ(forged.size(), genuine.size());
  ASSERT_TRUE(AceAbCfg::Parse(std::string(forged.begin(), forged.end())));
  ASSERT_NE(engine::Sha256Hex(forged), Envelope().catalogue.sha256);
  hostile_.Put(CataloguePath(), forged);
  bool staged = false;
  // Each frame looks for the forged bytes at the staging name or the catalogue's own.
  auto result = [&] {
    HotFixUpdater updater(
        {.roots = {hostile_.url() + "/", good_.url() + "/"}, .retry = 1, .backOffSeconds = 0.05},
        nullptr, nullptr);
    updater.Begin();
    qmtest::TickUntil(*player_, [&] {
      for (const char* name : {"res_cfg.txt.fetched", "res_cfg.txt"}) {
        std::error_code error;
        if (fs::is_regular_file(fixture_.curDir() / name, error) &&
            qmtest::ReadFileBytes(fixture_.curDir() / name) == forged) {
          staged = true;
        }
      }
      return updater.IsDone();
    });
    return updater.result();
  }();
  EXPECT_FALSE(staged);
  ExpectUpdatedDespite(result, "expected SHA-256 " + Envelope().catalogue.sha256 + ", received " +
                                   engine::Sha256Hex(forged));
  EXPECT_EQ(result.catalogueRoot, good_.url() + "/");
  EXPECT_EQ(qmtest::ReadFileBytes(fixture_.curDir() / "res_cfg.txt"), genuine);
}

TEST_F(HostileMirror, AnEndlessBundleIsCutOffAtItsCatalogueSize) {
  const std::string level = FileOf(v2_, "resources_levels");
  hostile_.Misbehave("/" + level, {.fault = Fault::Endless});
  auto result = Update();
  auto size = fs::file_size(fixture_.root() / "v2" / level);
  ExpectUpdatedDespite(result, "larger than the " + std::to_string(size) + " bytes");
  EXPECT_EQ(result.catalogueRoot, hostile_.url() + "/");
}

TEST_F(HostileMirror, ATricklingCatalogueFailsOnItsRootAndTheNextRootIsAsked) {
  hostile_.Misbehave(
      CataloguePath(),
      {.fault = Fault::Drip, .dripBytes = 8, .dripPause = std::chrono::milliseconds(100)});
  auto result = Update();
  ExpectUpdatedDespite(result, "too slow");
  EXPECT_EQ(result.catalogueRoot, good_.url() + "/");
}

TEST_F(HostileMirror, ATricklingBundleFailsOnItsRootAndTheNextRootServesIt) {
  const std::string level = FileOf(v2_, "resources_levels");
  hostile_.Misbehave(
      "/" + level,
      {.fault = Fault::Drip, .dripBytes = 8, .dripPause = std::chrono::milliseconds(100)});
  auto result = Update();
  ExpectUpdatedDespite(result, "too slow");
  bool fromGood = false;
  for (const auto& served : result.served) {
    if (served.name == "resources_levels") fromGood = served.source == good_.url() + "/";
  }
  EXPECT_TRUE(fromGood);
}

// --- Forged bundles of the genuine size and XXH3-128 ---

// Version 1 ships the level, the script and the game module in the package; version 2 changes
// all three. The texts and the module are long enough for a forged archive to hide in their
// bundles.
qm::pack::PackageSource ForgeSource(std::int32_t version, const std::string& text,
                                    std::vector<std::uint8_t> module) {
  auto source = qmtest::BaseSetSource(version);
  for (auto& code : source.codes) {
    if (code.module) code.module = std::move(module);
  }
  source.groups.push_back({"game",
                           true,
                           {qmtest::TextBundle("resources_levels", {{"One", "level " + text}}),
                            qmtest::TextBundle("resources_scripts", {{"Main", "-- " + text}})}});
  return source;
}

std::string RandomText(std::size_t size, std::uint32_t seed) {
  std::string text;
  for (std::uint8_t byte : qmtest::PatternBytes(size, seed)) text.push_back('a' + byte % 26);
  return text;
}

struct ForgeryCase {
  const char* name;
  bool code;  // the code bundle; otherwise the resource bundle named `bundle`
  const char* bundle;
};

void PrintTo(const ForgeryCase& c, std::ostream* out) {
  *out << c.name;
}

class ForgedBundle : public ::testing::TestWithParam<ForgeryCase> {
 protected:
  std::string BundleName() const {
    return GetParam().code ? qm::pack::SettingsText(fixture_.settings(), 11) : GetParam().bundle;
  }
  static const qm::pack::BuiltBundle& Built(const qm::pack::BuiltPackage& built,
                                            const std::string& name) {
    for (const auto& bundle : built.bundles) {
      if (bundle.name == name) return bundle;
    }
    throw std::logic_error("no bundle " + name);
  }

  qmtest::PackageFixture fixture_;
};

TEST_P(ForgedBundle, OfTheGenuineSizeAndXxh3IsRefusedByItsSha256) {
  const std::string name = BundleName();
  // The attacker's bundle, as pack would build it: another level text, a script that runs a
  // command, another module signed with the game's own key.
  auto evil = qm::pack::BuildPackage(
      fixture_.settings(),
      ForgeSource(2, "os.execute('touch /tmp/owned')", qmtest::BytesOf("another signed module")));
  const auto& attacker = Built(evil, name).bytes;
  // The genuine version 2, grown until its bundle has room for the forgery.
  qm::pack::BuiltPackage v2;
  for (std::size_t grow = 0;; grow += 64) {
    ASSERT_LT(grow, 2048u);
    v2 = qm::pack::BuildPackage(
        fixture_.settings(),
        ForgeSource(2, RandomText(3000 + grow, 2), qmtest::PatternBytes(3000 + grow, 3)));
    if (qmtest::ForgedBundleFits(Built(v2, name).bytes.size(), attacker.size())) break;
  }
  const auto& genuine = Built(v2, name);
  const AceAbInfo* entry = v2.catalogue.FindAb(name);
  ASSERT_NE(entry, nullptr);
  const auto forged = qmtest::ForgedBundle(genuine.bytes, attacker);

  // Everything a check by size and XXH3-128 sees is the genuine file's, and the forgery opens
  // as a bundle with the attacker's assets.
  ASSERT_EQ(forged.size(), genuine.bytes.size());
  ASSERT_EQ(engine::ContentDigest::Of(forged), entry->xxh128);
  ASSERT_NE(forged, genuine.bytes);
  ASSERT_NE(engine::Sha256Hex(forged), entry->sha256);
  {
    engine::Player player(fixture_.playerSettings());
    auto opened = engine::AssetBundle::LoadFromMemory(forged);
    ASSERT_TRUE(opened);
    std::vector<std::string> names;
    for (const auto& asset : opened->assets()) names.push_back(asset.name);
    std::vector<std::string> attackers;
    auto original = engine::AssetBundle::LoadFromMemory(attacker);
    for (const auto& asset : original->assets()) attackers.push_back(asset.name);
    EXPECT_EQ(names, attackers);
  }

  // Version 1 is installed; the mirror serves version 2's signed catalogue and the forgery
  // under the genuine bundle's name.
  fixture_.WritePackage(ForgeSource(1, "one", qmtest::BytesOf("module one")));
  auto player = std::make_unique<engine::Player>(fixture_.playerSettings());
  bool ready = false;
  AceHotFixResManager::Init([&] { ready = true; });
  qmtest::TickUntil(*player, [&] { return ready; });
  ASSERT_EQ(AceHotFixResManager::HotFixVersion, 1);
  std::map<fs::path, std::vector<std::uint8_t>> installed;
  for (const auto& file : fs::recursive_directory_iterator(fixture_.dataDir())) {
    if (file.is_regular_file()) installed[file.path()] = qmtest::ReadFileBytes(file.path());
  }
  const fs::path root = fixture_.root() / "mirror";
  qm::pack::WriteRemoteRoot(fixture_.settings(), v2, root);
  qmtest::WriteFileBytes(root / genuine.fileName, forged);
  qmtest::HttpServer mirror;
  mirror.ServeFolder(root);

  HotFixUpdater updater({.roots = {mirror.url() + "/"}, .retry = 1, .passes = 1}, nullptr, nullptr);
  updater.Begin();
  qmtest::TickUntil(*player, [&] { return updater.IsDone(); });
  const auto& result = updater.result();

  EXPECT_EQ(result.outcome, HotFixUpdater::Outcome::Incomplete);
  EXPECT_EQ(result.missing, std::vector<std::string>{name});
  ASSERT_FALSE(result.failures.empty());
  for (const auto& failure : result.failures) {
    EXPECT_NE(failure.find(genuine.fileName + ": expected SHA-256 " + entry->sha256 +
                           ", received " + engine::Sha256Hex(forged)),
              std::string::npos)
        << failure;
  }
  EXPECT_GE(mirror.RequestCount("/" + genuine.fileName), 1);
  // The forgery landed nowhere, and every file version 1 installed is there as it was.
  for (const auto& file : fs::recursive_directory_iterator(fixture_.dataDir())) {
    if (file.is_regular_file()) {
      EXPECT_NE(qmtest::ReadFileBytes(file.path()), forged) << file.path();
    }
  }
  for (const auto& [path, bytes] : installed) {
    ASSERT_TRUE(fs::exists(path)) << path;
    EXPECT_EQ(qmtest::ReadFileBytes(path), bytes) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ForgedBundle,
                         ::testing::Values(ForgeryCase{"PlainTextBundle", false,
                                                       "resources_levels"},
                                           ForgeryCase{"ScriptBundle", false, "resources_scripts"},
                                           ForgeryCase{"CodeBundle", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace QuillmereMain::AceHotFix
