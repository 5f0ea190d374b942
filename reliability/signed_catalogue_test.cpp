// A remote root changed without re-signing, fetched over a real loopback server by the update job
// and by the download manager's catalogue fetch: a changed catalogue, one whose signature is
// missing and one signed by a key the build does not know are refused where signatures are
// required (one error entry; the version in use, its catalogue and its signature stay) and taken
// with one warning where they are not; a bundle changed at the root fails by the digest that the
// signed catalogue gives it; the untouched root loads. One process per case, since the resource
// manager's paths are kept for the process.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "catalogue/catalogue_signature.h"
#include "engine/asset_bundle.h"
#include "engine/log.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "testsupport/foreign_signature.h"
#include "testsupport/http_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"
#include "testsupport/tick.h"

namespace QuillmereMain::AceHotFix {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using qmtest::SignWithAnotherKey;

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

// How the catalogue is fetched: by the update job, or as a game does it with the download
// manager (into the current catalogue's place) followed by RefreshAbCfg.
enum class Fetch { Updater, DownloadManager };

// The root as pack wrote version 3, and the attacker's version 3 (the same catalogue with
// another level text) beside it.
struct Roots {
  fs::path root;
  fs::path evil;
  std::string levelFile;      // the genuine level bundle's file name
  std::string evilLevelFile;  // the attacker's
};

struct TamperCase {
  const char* name;
  void (*tamper)(const Roots& roots);
  bool required;
  Fetch fetch;
  // What the player ends at: the version, the level text it loads, and the reason in its one
  // entry (an error where signatures are required, else a warning), or nothing for no entry.
  std::int32_t version;
  const char* level;
  const char* reason;
};

void PrintTo(const TamperCase& c, std::ostream* out) {
  *out << c.name;
}

void Untouched(const Roots&) {}

// The attacker's level bundle and catalogue join the root, under the catalogue's plain name and
// the digest name its envelope gives; the envelope stays.
void CatalogueChanged(const Roots& roots) {
  fs::copy_file(roots.evil / roots.evilLevelFile, roots.root / roots.evilLevelFile);
  auto envelope = CatalogueEnvelope::Parse(qmtest::ReadFileBytes(roots.root / "res_cfg.txt.sig"));
  for (const auto& name :
       {std::string("res_cfg.txt"), DigestFileName("res_cfg.txt", envelope.catalogue.sha256)}) {
    fs::copy_file(roots.evil / "res_cfg.txt", roots.root / name,
                  fs::copy_options::overwrite_existing);
  }
}

void SignatureMissing(const Roots& roots) {
  CatalogueChanged(roots);
  fs::remove(roots.root / "res_cfg.txt.sig");
}

void SignedByAnotherKey(const Roots& roots) {
  CatalogueChanged(roots);
  qmtest::WriteFileBytes(roots.root / "res_cfg.txt.sig",
                         SignWithAnotherKey(qmtest::ReadFileBytes(roots.root / "res_cfg.txt")));
}

// The attacker's level bundle under the genuine one's name; the catalogue is untouched.
void BundleChanged(const Roots& roots) {
  fs::copy_file(roots.evil / roots.evilLevelFile, roots.root / roots.levelFile,
                fs::copy_options::overwrite_existing);
}

class SignedCatalogue : public ::testing::TestWithParam<TamperCase> {
 protected:
  void TickUntil(const std::function<bool()>& done) { qmtest::TickUntil(*player_, done); }

  std::string LevelText() {
    auto asset = AceHotFixResManager::LoadAsset<engine::TextAsset>("Levels/One");
    return asset ? asset->text() : "(none)";
  }

  // Fetches the catalogue and every missing bundle the way the case says.
  void Update(const TamperCase& c, const std::string& root) {
    if (c.fetch == Fetch::Updater) {
      HotFixUpdater updater({.roots = {root}, .retry = 1, .passes = 1}, nullptr, nullptr);
      updater.Begin();
      TickUntil([&] { return updater.IsDone(); });
      return;
    }
    AceHotFixDownloadManager::Init();
    std::optional<bool> fetched;
    AceHotFixDownloadManager::Download(
        root + "res_cfg.txt", AceHotFixResManager::HotFixCurCfgPath(),
        [&](bool ok) { fetched = ok; }, 1);
    TickUntil([&] { return fetched.has_value(); });
    if (!*fetched) return;
    std::int32_t version = -1;
    AceHotFixResManager::RefreshAbCfg(version, AceHotFixResManager::HotFixCurDir());
    AceHotFixResManager::HotFixVersion = version;
    // Bundles opened from the previous catalogue are read again from the new one's files.
    std::vector<std::string> open;
    for (const auto& [name, bundle] : AceHotFixResManager::LoadedAbRes) open.push_back(name);
    for (const auto& name : open) AceHotFixResManager::UnLoadedAbRes(name);
    auto missing = std::make_shared<std::vector<AceHotFixResManager::AbInfoRef>>(
        AceHotFixResManager::AbHotFixInfos);
    std::int64_t total = 0;
    std::optional<bool> done;
    AceHotFixDownloadManager::Download(
        root, AceHotFixResManager::HotFixCurDir(), missing, total, nullptr,
        [&](bool ok) { done = ok; }, 1);
    TickUntil([&] { return done.has_value(); });
  }

  qmtest::PackageFixture fixture_;
  std::unique_ptr<engine::Player> player_;
};

TEST_P(SignedCatalogue, ARootChangedWithoutReSigningIsRefusedOrTakenWithAWarning) {
  const TamperCase& c = GetParam();
  // The player runs version 2 from its current directory; the root offers version 3.
  fixture_.WritePackage(Source(1, "level one"));
  fixture_.WriteDirectory(Source(2, "level two"), fixture_.curDir());
  Roots roots{fixture_.root() / "v3", fixture_.root() / "evil", "", ""};
  auto three = fixture_.WriteDirectory(Source(3, "level three"), roots.root);
  auto evil = fixture_.WriteDirectory(Source(3, "level evil"), roots.evil);
  roots.levelFile = FileOf(three, "resources_levels");
  roots.evilLevelFile = FileOf(evil, "resources_levels");
  c.tamper(roots);
  SetCatalogueSignatureRequired(c.required);
  player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
  bool ready = false;
  AceHotFixResManager::Init([&] { ready = true; });
  ASSERT_TRUE(ready);
  ASSERT_EQ(LevelText(), "level two");
  const fs::path cur = fixture_.curDir();
  const Bytes catalogueBefore = qmtest::ReadFileBytes(cur / "res_cfg.txt");
  const Bytes signatureBefore = qmtest::ReadFileBytes(cur / "res_cfg.txt.sig");

  qmtest::HttpServer server;
  server.ServeFolder(roots.root);
  qmtest::LogCapture log;
  Update(c, server.url() + "/");

  auto errors = log.messages(engine::LogType::Error);
  // The loopback root is plain http, which is warned of apart from the signature.
  std::vector<std::string> warnings;
  for (auto& warning : log.messages(engine::LogType::Warning)) {
    if (warning.find(" is plain http") == std::string::npos) warnings.push_back(warning);
  }
  if (c.reason == nullptr) {
    EXPECT_TRUE(errors.empty()) << ::testing::PrintToString(errors);
    EXPECT_TRUE(warnings.empty()) << ::testing::PrintToString(warnings);
  } else {
    auto& reported = c.required ? errors : warnings;
    ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
    EXPECT_NE(reported[0].find(c.reason), std::string::npos) << reported[0];
    EXPECT_TRUE((c.required ? warnings : errors).empty()) << ::testing::PrintToString(errors);
  }
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, c.version);
  EXPECT_EQ(LevelText(), c.level);
  if (c.version == 2) {
    // Refused: nothing it names was fetched, and the pair in place is the old one, whole.
    EXPECT_EQ(qmtest::ReadFileBytes(cur / "res_cfg.txt"), catalogueBefore);
    EXPECT_EQ(qmtest::ReadFileBytes(cur / "res_cfg.txt.sig"), signatureBefore);
    EXPECT_EQ(CatalogueSignatureProblem(cur / "res_cfg.txt"), "");
    EXPECT_EQ(server.RequestCount("/" + roots.evilLevelFile), 0);
  }
  // The attacker's bytes never land under the genuine level's name.
  const Bytes attackers = qmtest::ReadFileBytes(roots.evil / roots.evilLevelFile);
  if (fs::exists(cur / roots.levelFile)) {
    EXPECT_NE(qmtest::ReadFileBytes(cur / roots.levelFile), attackers);
  }
  if (c.tamper == BundleChanged) {
    EXPECT_FALSE(fs::exists(cur / roots.levelFile));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignedCatalogue,
    ::testing::Values(
        TamperCase{"UntouchedByTheUpdater", Untouched, true, Fetch::Updater, 3, "level three",
                   nullptr},
        TamperCase{"UntouchedByTheDownloadManager", Untouched, true, Fetch::DownloadManager, 3,
                   "level three", nullptr},
        // Both check the envelope's digest as the catalogue streams, and say so.
        TamperCase{"CatalogueChangedRefusedByTheUpdater", CatalogueChanged, true, Fetch::Updater, 2,
                   "level two", "expected SHA-256"},
        TamperCase{"CatalogueChangedRefusedByTheDownloadManager", CatalogueChanged, true,
                   Fetch::DownloadManager, 2, "level two", "expected SHA-256"},
        TamperCase{"CatalogueChangedTakenByTheUpdater", CatalogueChanged, false, Fetch::Updater, 3,
                   "level evil", "signature does not verify"},
        TamperCase{"CatalogueChangedTakenByTheDownloadManager", CatalogueChanged, false,
                   Fetch::DownloadManager, 3, "level evil", "signature does not verify"},
        TamperCase{"SignatureMissingRefusedByTheUpdater", SignatureMissing, true, Fetch::Updater, 2,
                   "level two", "signature is missing"},
        TamperCase{"SignatureMissingRefusedByTheDownloadManager", SignatureMissing, true,
                   Fetch::DownloadManager, 2, "level two", "signature is missing"},
        TamperCase{"SignatureMissingTakenByTheUpdater", SignatureMissing, false, Fetch::Updater, 3,
                   "level evil", "signature is missing"},
        TamperCase{"SignedByAnotherKeyRefusedByTheUpdater", SignedByAnotherKey, true,
                   Fetch::Updater, 2, "level two", "signature does not verify"},
        TamperCase{"SignedByAnotherKeyRefusedByTheDownloadManager", SignedByAnotherKey, true,
                   Fetch::DownloadManager, 2, "level two", "signature does not verify"},
        TamperCase{"BundleChangedRefusedByItsDigestByTheUpdater", BundleChanged, true,
                   Fetch::Updater, 3, "(none)", nullptr},
        TamperCase{"BundleChangedRefusedByItsDigestByTheDownloadManager", BundleChanged, true,
                   Fetch::DownloadManager, 3, "(none)", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace QuillmereMain::AceHotFix
