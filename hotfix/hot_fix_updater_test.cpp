#include "hotfix/hot_fix_updater.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/catalogue_envelope.h"
#include "catalogue/catalogue_signature.h"
#include "catalogue/catalogue_validator.h"
#include "engine/asset_bundle.h"
#include "engine/log.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "pack/envelope_signing.h"
#include "pack/module_signing.h"
#include "sdk/main_sdk.h"
#include "strings/main_const.h"
#include "testsupport/fault_file_backend.h"
#include "testsupport/http_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/nginx_server.h"
#include "testsupport/package_fixture.h"
#include "testsupport/tick.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::CatalogueSignatureFile;
using QuillmereMain::AceHotFix::CatalogueValidator;
using QuillmereMain::AceHotFix::HotFixUpdater;
using Outcome = HotFixUpdater::Outcome;

// The name under which the root in `dir` publishes its catalogue by digest.
std::string DigestNameOfCatalogue(const fs::path& dir) {
  auto envelope = QuillmereMain::AceHotFix::CatalogueEnvelope::Parse(qmtest::ReadFileBytes(
      dir / CatalogueSignatureFile(AceHotFixResManager::HotCfgFile()).filename()));
  return QuillmereMain::AceHotFix::DigestFileName(AceHotFixResManager::HotCfgFile(),
                                                  envelope.catalogue.sha256);
}

// A shipped package of version 1 (base set and a "game" group in the package, a "dlc" group
// only remote) started on a fresh data directory, and remote roots of version 2, in which the
// level and the dlc changed.
class Updater : public ::testing::Test {
 protected:
  // The dlc text is derived from the level text, so one argument changes both bundles: "level two"
  // gives the dlc asset the text "level two extra".
  static qm::pack::PackageSource Source(std::int32_t version, const std::string& level) {
    auto source = qmtest::BaseSetSource(version);
    source.groups.push_back(
        {"game", true, {qmtest::TextBundle("resources_levels", {{"One", level}})}});
    source.groups.push_back(
        {"dlc", false, {qmtest::TextBundle("resources_dlc", {{"Extra", level + " extra"}})}});
    return source;
  }

  // Init reports through a callback, so the player has to exist first and is ticked until the
  // callback has run. Tests may therefore rely on a registry that is ready.
  void SetUp() override {
    v1_ = fixture_.WritePackage(Source(1, "level one"));
    v2_ = fixture_.WriteDirectory(Source(2, "level two"), fixture_.root() / "v2");
    auto settings = fixture_.playerSettings();
    settings.files = files_;  // records every write while passing it through
    player_ = std::make_unique<engine::Player>(settings);
    bool ready = false;
    AceHotFixResManager::Init([&] { ready = true; });
    TickUntil([&] { return ready; });
    // The registry is reached through static members, so this makes sure the test starts from
    // version 1 and not from what an earlier test adopted.
    ASSERT_EQ(AceHotFixResManager::HotFixVersion, 1);
  }

  void TickUntil(const std::function<bool()>& done) { qmtest::TickUntil(*player_, done); }

  // Runs one update to its end and returns a copy of the result, since the updater is destroyed on
  // return. It overrides any back-off in the given options; the other options pass through
  // unchanged.
  HotFixUpdater::Result Update(HotFixUpdater::Options options) {
    // Short waits keep multi-pass tests quick: 0.05 s before the second pass, 0.1 s before the
    // third.
    options.backOffSeconds = 0.05;
    std::vector<HotFixUpdater::Progress> seen;
    HotFixUpdater updater(
        std::move(options), [&](const HotFixUpdater::Progress& p) { progress_.push_back(p); },
        [&](const HotFixUpdater::Result&) {
          // Puts the moment of the report into the same log as the file operations, so that a test
          // can tell what was written and synced before it.
          files_->Mark("updated");
          ++completions_;
        });
    updater.Begin();
    TickUntil([&] { return updater.IsDone(); });
    return updater.result();
  }

  // Returns the source of the first record with this name. The fallback text matches neither a
  // root nor "package", so a file that was not served fails a comparison with a readable value.
  std::string Source(const HotFixUpdater::Result& result, const std::string& name) {
    for (const auto& served : result.served) {
      if (served.name == name) return served.source;
    }
    return "(not served)";
  }

  // Loads through the resource manager, so it shows which bundle the registry and the open bundles
  // lead to at this moment, not just which file is on disk.
  std::string LevelText() {
    auto asset = AceHotFixResManager::LoadAsset<engine::TextAsset>("Levels/One");
    return asset ? asset->text() : "(none)";
  }

  // A root on a loopback port that was free when asked for, so a connection finds no server there.
  static std::string DeadRoot() {
    return "http://127.0.0.1:" + std::to_string(qmtest::FreeLoopbackPort()) + "/";
  }

  // Looks up the built file name of a bundle, which tests use both as a path on disk and, after a
  // slash, as a request path. A bundle the package does not have gives an empty name.
  std::string FileOf(const std::string& bundle, int version = 2) const {
    for (const auto& built : (version == 2 ? v2_ : v1_).bundles) {
      if (built.name == bundle) return built.fileName;
    }
    return {};
  }
  // The registry still names version 1's level bundle.
  bool StillVersionOne() const {
    // Both the version number and the file name must be the old ones, so a half-adopted catalogue
    // does not pass. GetABName leaves out the extension, which is appended to match the built
    // name.
    return AceHotFixResManager::HotFixVersion == 1 &&
           AceHotFixResManager::GetABName("resources_levels") +
                   QuillmereMain::MainConst::bundleExt() ==
               FileOf("resources_levels", 1);
  }

  qmtest::PackageFixture fixture_;
  std::shared_ptr<qmtest::FaultFileBackend> files_ = std::make_shared<qmtest::FaultFileBackend>();
  qm::pack::BuiltPackage v1_;
  qm::pack::BuiltPackage v2_;
  // Declared after the fixture directory and the file backend, so it is destroyed before them and
  // can still use both while shutting down.
  std::unique_ptr<engine::Player> player_;
  std::vector<HotFixUpdater::Progress> progress_;
  int completions_ = 0;
};

TEST_F(Updater, FallsBackToTheNextRootPerFileAndSaysWhichRootServedWhat) {
  qmtest::HttpServer partial;  // has the catalogue but not the dlc bundle
  partial.ServeFolder(fixture_.root() / "v2");
  partial.Misbehave("/" + FileOf("resources_dlc"), {.fault = qmtest::HttpServer::Fault::NotFound});
  qmtest::HttpServer mirror;
  mirror.ServeFolder(fixture_.root() / "v2");
  std::string dead = DeadRoot();

  auto result = Update({.roots = {dead, partial.url(), mirror.url()}, .retry = 2});

  EXPECT_EQ(result.outcome, Outcome::Updated);
  EXPECT_EQ(completions_, 1);
  EXPECT_EQ(result.versionBefore, 1);
  EXPECT_EQ(result.version, 2);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 2);
  EXPECT_EQ(result.catalogueRoot, partial.url());
  EXPECT_TRUE(result.missing.empty());
  EXPECT_TRUE(AceHotFixResManager::AbHotFixInfos.empty());
  // The changed level comes from the first root that answers, the dlc from the mirror after
  // its two attempts failed there; what did not change is no transfer at all, but a second
  // name of the last directory's file.
  EXPECT_EQ(Source(result, "resources_levels"), partial.url());
  EXPECT_EQ(Source(result, "resources_dlc"), mirror.url());
  EXPECT_EQ(partial.RequestCount("/" + FileOf("resources_dlc")), 2);
  EXPECT_EQ(Source(result, "resources_fonts"), "(not served)");
  EXPECT_TRUE(std::filesystem::equivalent(fixture_.curDir() / FileOf("resources_fonts"),
                                          fixture_.lastDir() / FileOf("resources_fonts")));
  EXPECT_EQ(result.arrived, result.files);
  EXPECT_EQ(mirror.RequestCount("/" + FileOf("resources_levels")), 0);
  bool deadNamed = false;
  for (const auto& failure : result.failures) deadNamed |= failure.rfind(dead, 0) == 0;
  EXPECT_TRUE(deadNamed);
  EXPECT_EQ(LevelText(), "level two");

  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().files, result.files);
  EXPECT_EQ(progress_.back().totalBytes, result.bytes);
  for (std::size_t i = 1; i < progress_.size(); ++i) {
    EXPECT_LE(progress_[i - 1].receivedBytes, progress_[i].receivedBytes);
    EXPECT_LE(progress_[i].receivedBytes, progress_[i].totalBytes);
  }
}

// Copies out of the package are counted apart from what the root serves, in the plan, in the
// progress (whose network bytes and speed leave copies out) and in the result, and the network
// figures are the bytes of the bundle files the server was asked for.
TEST_F(Updater, CountsPackageCopiesApartFromWhatTheRootServes) {
  using QuillmereMain::AceHotFix::TransfersDone;
  // Where hard links work the unchanged files are second names of the last directory's, no
  // transfer at all; here the file system refuses them, so the package copies them.
  files_->RefuseLinks(fixture_.curDir(), EXDEV);
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");

  auto result = Update({.roots = {server.url()}});

  ASSERT_EQ(result.outcome, Outcome::Updated);
  int servedFiles = 0;
  std::int64_t servedBytes = 0;
  const std::string ext = QuillmereMain::MainConst::bundleExt();
  for (const auto& seen : server.requests()) {
    if (seen.path.size() <= ext.size() || !seen.path.ends_with(ext)) continue;
    ++servedFiles;
    servedBytes +=
        static_cast<std::int64_t>(fs::file_size(fixture_.root() / "v2" / seen.path.substr(1)));
  }
  ASSERT_EQ(servedFiles, 2);  // the changed level and the dlc; the rest ship in the package
  int copies = 0;
  for (const auto& served : result.served) {
    EXPECT_EQ(served.source == "package",
              served.way == QuillmereMain::AceHotFix::TransferWay::Package)
        << served.name;
    copies += served.source == "package" ? 1 : 0;
  }
  EXPECT_GT(copies, 0);
  for (const auto* count : std::initializer_list<const QuillmereMain::AceHotFix::TransferCount*>{
           &progress_.front().planned, &progress_.back().planned, &progress_.back().arrived,
           &result.transferred, &TransfersDone::InThisProcess()}) {
    EXPECT_EQ(count->package.files, copies);
    EXPECT_EQ(count->Network().files, servedFiles);
    EXPECT_EQ(count->Network().bytes, servedBytes);
    EXPECT_EQ(count->All().bytes, result.bytes);
  }
  EXPECT_EQ(progress_.back().networkReceivedBytes, servedBytes);
  for (std::size_t i = 1; i < progress_.size(); ++i) {
    EXPECT_LE(progress_[i - 1].networkReceivedBytes, progress_[i].networkReceivedBytes);
    EXPECT_LE(progress_[i].networkReceivedBytes, progress_[i].receivedBytes);
  }
}

// The current directory takes a file of the last one only once it checks whole: a damaged one of
// the right size stays where it is, and the update copies the package's instead.
TEST_F(Updater, ADamagedFileOfTheLastDirectoryIsNeverSharedIntoTheCurrentOne) {
  const std::string fonts = FileOf("resources_fonts");
  ASSERT_EQ(fonts, FileOf("resources_fonts", 1));
  auto damaged = qmtest::ReadFileBytes(fixture_.lastDir() / fonts);
  damaged[damaged.size() / 2] ^= 0x10;
  qmtest::WriteFileBytes(fixture_.lastDir() / fonts, damaged);
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");

  auto result = Update({.roots = {server.url()}});

  ASSERT_EQ(result.outcome, Outcome::Updated);
  EXPECT_EQ(Source(result, "resources_fonts"), "package");
  EXPECT_FALSE(fs::equivalent(fixture_.curDir() / fonts, fixture_.lastDir() / fonts));
  EXPECT_EQ(qmtest::ReadFileBytes(fixture_.curDir() / fonts),
            qmtest::ReadFileBytes(fixture_.packageDir() / "streaming" / fonts));
}

// The server sends 16 bytes of the dlc and then goes quiet. As retry is 1, the single aborted
// attempt must be enough to move the file on, while the level still comes from the stalling root.
TEST_F(Updater, ATransferThatStallsIsAbortedAndTheFileMovesToTheNextRoot) {
  qmtest::HttpServer stalling;
  stalling.ServeFolder(fixture_.root() / "v2");
  stalling.Misbehave("/" + FileOf("resources_dlc"),
                     {.fault = qmtest::HttpServer::Fault::Stall, .afterBytes = 16});
  qmtest::HttpServer mirror;
  mirror.ServeFolder(fixture_.root() / "v2");

  auto result = Update({.roots = {stalling.url(), mirror.url()}, .retry = 1, .stallSeconds = 0.3});
  // Released only after the update has ended, so the transfer cannot have been completed by the
  // server and must have been aborted by the stall limit.
  stalling.ReleaseStalls();
  EXPECT_EQ(result.outcome, Outcome::Updated);
  EXPECT_EQ(Source(result, "resources_dlc"), mirror.url());
  EXPECT_EQ(Source(result, "resources_levels"), stalling.url());
}

TEST_F(Updater, ClosesTheOpenBundlesThatChangedSoTheirAssetsAreReadAgain) {
  // Version 1's level, fetched earlier (start-up copies only the base set).
  fs::copy_file(fixture_.packageDir() / "streaming" / FileOf("resources_levels", 1),
                fixture_.lastDir() / FileOf("resources_levels", 1));
  ASSERT_EQ(LevelText(), "level one");
  // The fonts bundle is the counterpart: it is open too but does not change, so the same handle
  // must come back after the update.
  auto fonts = AceHotFixResManager::LoadAbRes("resources_fonts");
  ASSERT_TRUE(fonts);
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");

  auto result = Update({.roots = {server.url()}});

  EXPECT_EQ(result.closed, std::vector<std::string>{"resources_levels"});
  EXPECT_FALSE(AceHotFixResManager::LoadedAbRes.contains("resources_levels"));
  EXPECT_TRUE(AceHotFixResManager::LoadAbRes("resources_fonts") == fonts);  // unchanged: open
  EXPECT_EQ(LevelText(), "level two");
}

TEST_F(Updater, AnUnchangedCatalogueCostsOnlyItsEnvelopeAndAPlantedOneIsFetchedWhole) {
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");
  const std::string plainPath = "/" + AceHotFixResManager::HotCfgFile();
  const std::string digestPath = "/" + DigestNameOfCatalogue(fixture_.root() / "v2");
  // A bundle file of an earlier version that no catalogue names any more.
  const fs::path stale = fixture_.curDir() / ("0123abcd" + QuillmereMain::MainConst::bundleExt());
  std::ofstream(stale) << "old bundle";
  auto first = Update({.roots = {server.url()}});
  ASSERT_EQ(first.outcome, Outcome::Updated);
  EXPECT_TRUE(first.freed.removed.empty());  // kept until the new version has started once
  EXPECT_TRUE(fs::exists(stale));

  auto again = Update({.roots = {server.url()}});
  EXPECT_EQ(again.outcome, Outcome::UpToDate);
  EXPECT_TRUE(again.catalogueNotModified);
  EXPECT_EQ(again.version, 2);
  // The catalogue came once, by the name its digest gives; the check after that is the envelope.
  EXPECT_EQ(server.RequestCount(digestPath), 1);
  EXPECT_EQ(server.RequestCount(plainPath), 0);
  EXPECT_EQ(server.RequestCount("/" + CatalogueSignatureFile(plainPath).filename().string()), 2);
  EXPECT_EQ(again.freed.removed, std::vector<fs::path>{stale});
  EXPECT_EQ(again.freed.bytes, 10);
  EXPECT_FALSE(fs::exists(stale));

  // A catalogue planted in place of the adopted one, with a validator record that matches it, is
  // not the one the envelope names: it is fetched whole, whatever the record says.
  fixture_.WriteDirectory(Source(3, "level three"), fixture_.root() / "planted");
  const fs::path catalogue = AceHotFixResManager::HotFixCurCfgPath();
  fs::copy_file(fixture_.root() / "planted" / AceHotFixResManager::HotCfgFile(), catalogue,
                fs::copy_options::overwrite_existing);
  CatalogueValidator::Save(catalogue, server.url() + plainPath, "\"tag\"", "");
  auto full = Update({.roots = {server.url()}});
  EXPECT_FALSE(full.catalogueNotModified);
  EXPECT_EQ(full.outcome, Outcome::UpToDate);
  EXPECT_EQ(full.version, 2);
  EXPECT_EQ(server.RequestCount(digestPath), 2);
  EXPECT_EQ(QuillmereMain::AceHotFix::CatalogueSignatureProblem(catalogue), "");
}

TEST_F(Updater, WhatAnUpdateLandsIsDurableBeforeItReportsTheUpdate) {
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");
  ASSERT_EQ(Update({.roots = {server.url()}}).outcome, Outcome::Updated);
  const fs::path catalogue = AceHotFixResManager::HotFixCurCfgPath();
  // Written the safe way: the bundles, the catalogue's envelope and the accepted version.
  for (const auto& bundle : {"resources_levels", "resources_dlc"}) {
    EXPECT_EQ(files_->SafeWriteReport(fixture_.curDir() / FileOf(bundle), "updated"), "");
  }
  EXPECT_EQ(files_->SafeWriteReport(CatalogueSignatureFile(catalogue), "updated"), "");
  EXPECT_EQ(files_->SafeWriteReport(fs::path(AceHotFixResManager::HotFixDir()) /
                                        (AceHotFixResManager::HotCfgFile() + ".accepted"),
                                    "updated"),
            "");
  // The catalogue is staged the safe way under a pending name, then renamed into place, and its
  // directory synced after that rename and before the report.
  auto calls = files_->calls();
  auto isRenameOntoCatalogue = [&](const auto& call) {
    return call.op == "rename" && call.to == fs::absolute(catalogue).lexically_normal();
  };
  auto rename = std::find_if(calls.rbegin(), calls.rend(), isRenameOntoCatalogue);
  ASSERT_NE(rename, calls.rend());
  EXPECT_EQ(files_->SafeWriteReport(rename->path), "");
  auto renameAt = static_cast<std::size_t>(calls.rend() - rename - 1);
  auto mark = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
    return call.op == "mark" && call.path == "updated";
  });
  auto synced = std::find_if(calls.begin() + renameAt + 1, mark, [&](const auto& call) {
    return call.op == "syncdir" && call.path == catalogue.parent_path() && call.begun > renameAt;
  });
  EXPECT_NE(synced, mark) << "the catalogue's new name was not synced before the report";
}

TEST_F(Updater, ACatalogueInPlaceBesideAnotherVersionsEnvelopeIsKeptWithTheRootsEnvelope) {
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");
  ASSERT_EQ(Update({.roots = {server.url()}}).outcome, Outcome::Updated);
  const fs::path catalogue = AceHotFixResManager::HotFixCurCfgPath();
  const fs::path signature = QuillmereMain::AceHotFix::CatalogueSignatureFile(catalogue);
  // What a kill between the two renames of a later update leaves: another catalogue's envelope
  // beside this one.
  fixture_.WriteDirectory(Source(3, "level three"), fixture_.root() / "v3");
  fs::copy_file(fixture_.root() / "v3" / signature.filename(), signature,
                fs::copy_options::overwrite_existing);
  ASSERT_NE(QuillmereMain::AceHotFix::CatalogueSignatureProblem(catalogue), "");

  // The root's valid envelope names the catalogue in place, so only the envelope lands.
  auto again = Update({.roots = {server.url()}});
  EXPECT_TRUE(again.catalogueNotModified);
  EXPECT_EQ(again.outcome, Outcome::UpToDate);
  EXPECT_EQ(QuillmereMain::AceHotFix::CatalogueSignatureProblem(catalogue), "");
  EXPECT_EQ(qmtest::ReadFileBytes(signature),
            qmtest::ReadFileBytes(fixture_.root() / "v2" / signature.filename()));
}

TEST_F(Updater, AFolderWhereACatalogueLikeFileLandsIsMovedAsideWithOneWarningEach) {
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");
  const fs::path catalogue = AceHotFixResManager::HotFixCurCfgPath();
  const std::vector<fs::path> planted = {catalogue, CatalogueSignatureFile(catalogue),
                                         CatalogueValidator::PathFor(catalogue)};
  for (const auto& path : planted) fs::create_directories(path / "inside");
  qmtest::LogCapture log;
  auto result = Update({.roots = {server.url()}});
  EXPECT_EQ(result.outcome, Outcome::Updated);
  EXPECT_EQ(QuillmereMain::AceHotFix::CatalogueSignatureProblem(catalogue), "");
  auto warnings = log.messages(engine::LogType::Warning);
  for (const auto& path : planted) {
    fs::path aside = path;
    aside += ".not-a-file";
    EXPECT_TRUE(fs::is_directory(aside / "inside")) << aside;  // kept, whole
    EXPECT_EQ(std::count_if(warnings.begin(), warnings.end(),
                            [&](const std::string& w) {
                              return w.find(path.string() + " is not a regular file") !=
                                     std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(warnings);
  }
}

TEST_F(Updater, CatalogueThatDoesNotDecodeNeverReplacesTheOneInUse) {
  qmtest::HttpServer broken;
  broken.Put("/" + AceHotFixResManager::HotCfgFile(), std::string("this is no catalogue!"));
  qmtest::HttpServer good;
  good.ServeFolder(fixture_.root() / "v2");

  auto onlyBroken = Update({.roots = {broken.url()}, .passes = 1});
  // It answered, without the envelope this build requires.
  EXPECT_EQ(onlyBroken.outcome, Outcome::Refused);
  EXPECT_TRUE(StillVersionOne());
  EXPECT_FALSE(fs::exists(AceHotFixResManager::HotFixCurCfgPath()));

  auto fallback = Update({.roots = {broken.url(), good.url()}});
  EXPECT_EQ(fallback.outcome, Outcome::Updated);
  EXPECT_EQ(fallback.catalogueRoot, good.url());
}

// Publishers' slips that a signature still covers: each would have a start refuse the
// catalogue, so the updater refuses it too, and the clean-up never gets to delete the installed
// base set for it.
TEST_F(Updater, ASignedCatalogueNoStartCouldTakeIsRefusedAndTheInstalledGameStays) {
  const auto v2 = *QuillmereMain::AceHotFix::AceAbCfg::Load(fixture_.root() / "v2" / "res_cfg.txt");
  auto changed = [&](const std::function<void(QuillmereMain::AceHotFix::AceAbCfg&)>& change) {
    auto cfg = v2;
    change(cfg);
    return cfg.ToFileText();
  };
  const std::string base = QuillmereMain::MainConst::_base();
  const std::vector<std::pair<std::string, std::string>> catalogues = {
      {"empty", QuillmereMain::AceHotFix::AceAbCfg{}.ToFileText()},
      {"no base group", changed([&](auto& cfg) {
         std::erase_if(cfg.groups, [&](const auto& group) { return group.name == base; });
       })},
      {"no code bundles", changed([](auto& cfg) { cfg.codes.clear(); })},
      {"negative version", changed([](auto& cfg) { cfg.hotVersion = -2; })},
  };
  std::vector<fs::path> installed;
  for (const auto& entry : fs::directory_iterator(fixture_.lastDir())) {
    installed.push_back(entry.path());
  }
  for (const auto& [what, catalogue] : catalogues) {
    SCOPED_TRACE(what);
    qmtest::HttpServer server;
    server.Put("/res_cfg.txt", catalogue);
    server.Put(
        "/res_cfg.txt.sig",
        qm::pack::SignCatalogue(fixture_.settings(),
                                std::vector<std::uint8_t>(catalogue.begin(), catalogue.end())));

    auto result = Update({.roots = {server.url()}, .passes = 1});

    // The root answered, with a catalogue that is refused.
    EXPECT_EQ(result.outcome, Outcome::Refused);
    EXPECT_TRUE(StillVersionOne());
    EXPECT_FALSE(fs::exists(AceHotFixResManager::HotFixCurCfgPath()));
    EXPECT_TRUE(result.freed.removed.empty());
    for (const auto& file : installed) EXPECT_TRUE(fs::exists(file)) << file;
    ASSERT_FALSE(result.failures.empty());
    EXPECT_NE(result.failures.back().find("cannot start the game"), std::string::npos)
        << result.failures.back();
  }
}

// Without catalogue sizes the digests decide, and the progress counts what arrives.
TEST_F(Updater, ACatalogueWithoutSizesUpdatesAndItsProgressCountsWhatArrived) {
  const fs::path catalogue = fixture_.root() / "v2" / "res_cfg.txt";
  auto cfg = *QuillmereMain::AceHotFix::AceAbCfg::Load(catalogue);
  for (auto& entry : cfg.codes) entry.size = 0;
  for (auto& group : cfg.groups) {
    for (auto& entry : group.reses) entry.size = 0;
  }
  std::string text = cfg.ToFileText();
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  qmtest::WriteFileBytes(catalogue, bytes);
  qmtest::WriteFileBytes(fs::path(catalogue) += ".sig",
                         qm::pack::SignCatalogue(fixture_.settings(), bytes));
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");

  auto result = Update({.roots = {server.url()}});

  ASSERT_EQ(result.outcome, Outcome::Updated);
  EXPECT_EQ(LevelText(), "level two");
  std::int64_t arrived = 0;
  for (const auto& served : result.served) {
    auto file = fixture_.curDir() / FileOf(served.name);
    EXPECT_EQ(served.bytes, static_cast<std::int64_t>(fs::file_size(file))) << served.name;
    arrived += served.bytes;
  }
  EXPECT_GT(arrived, 0);
  EXPECT_EQ(result.bytes, arrived);
  EXPECT_EQ(result.savedBytes, 0);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back().receivedBytes, arrived);
  EXPECT_EQ(progress_.back().totalBytes, arrived);
  for (std::size_t i = 1; i < progress_.size(); ++i) {
    EXPECT_LE(progress_[i - 1].receivedBytes, progress_[i].receivedBytes);
    EXPECT_LE(progress_[i].receivedBytes, progress_[i].totalBytes);
  }
}

TEST_F(Updater, NoRootAnsweringLeavesEverythingAsItWasAfterItsPasses) {
  // Engine time, which moves on as Update ticks the player. Three passes have two waits between
  // them, 0.05 s and 0.1 s, so at least 0.15 s must go by.
  auto start = engine::Time::time();
  auto result = Update({.roots = {DeadRoot(), DeadRoot()}, .retry = 1, .passes = 3});
  EXPECT_EQ(result.outcome, Outcome::Unreachable);
  EXPECT_EQ(result.failures.size(), 6u);                // two roots, three passes, one attempt each
  EXPECT_GE(engine::Time::time() - start, 0.05 + 0.1);  // backed off between the passes
  EXPECT_TRUE(StillVersionOne());
}

TEST_F(Updater, AFileMissingOnEveryRootIsReportedAndFetchedByALaterRun) {
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");
  std::string dlc = "/" + FileOf("resources_dlc");
  // Four errors are exactly what the first run uses up: two attempts in each of two passes on the
  // only root. The next request, made by the second run, is answered normally.
  server.Misbehave(dlc, {.fault = qmtest::HttpServer::Fault::ServerError, .times = 4});

  auto first = Update({.roots = {server.url()}, .retry = 2, .passes = 2});
  EXPECT_EQ(first.outcome, Outcome::Incomplete);
  EXPECT_EQ(first.missing, std::vector<std::string>{"resources_dlc"});
  EXPECT_EQ(server.RequestCount(dlc), 4);

  auto second = Update({.roots = {server.url()}});
  EXPECT_EQ(second.outcome, Outcome::Updated);
  // Only the dlc is left to fetch; the files that arrived in the incomplete run are kept and not
  // fetched again.
  EXPECT_EQ(second.files, 1);
  EXPECT_TRUE(second.missing.empty());
}

TEST_F(Updater, TheEnvelopeCheckWorksAgainstNginx) {
  fs::path www = fixture_.root() / "v2";
  for (const fs::path& folder : {fixture_.root(), www}) qmtest::MakeReadableByAll(folder);
  qmtest::NginxServer nginx(fixture_.root() / "nginx", www);

  ASSERT_EQ(Update({.roots = {nginx.url()}}).outcome, Outcome::Updated);
  auto again = Update({.roots = {nginx.url()}});
  EXPECT_TRUE(again.catalogueNotModified);
  EXPECT_EQ(again.outcome, Outcome::UpToDate);

  const std::string catalogue = "GET /" + DigestNameOfCatalogue(www) + " ";
  const std::string envelope = "GET /" + AceHotFixResManager::HotCfgFile() + ".sig ";
  std::vector<std::string> fetches;
  std::vector<std::string> checks;
  for (const auto& line : nginx.AccessLog()) {
    if (line.rfind(catalogue, 0) == 0) fetches.push_back(line.substr(catalogue.size()));
    if (line.rfind(envelope, 0) == 0) checks.push_back(line.substr(envelope.size(), 4));
  }
  ASSERT_EQ(fetches.size(), 1u);
  EXPECT_EQ(fetches[0].substr(0, 4), "200 ");
  // The second check asks with the envelope's validators, and nginx answers 304.
  EXPECT_EQ(checks, (std::vector<std::string>{"200 ", "304 "}));
}

}  // namespace

namespace {

// A plain-http root is used with one warning for the whole start, however many files and
// updates go through it; a job that requires https refuses it with one error before any
// request and finds no root.
TEST_F(Updater, APlainHttpRootWarnsOncePerStartAndARequiredHttpsRefusesIt) {
  qmtest::HttpServer server;
  server.ServeFolder(fixture_.root() / "v2");
  qmtest::LogCapture log;
  auto refused = Update({.roots = {server.url()}, .requireHttps = true});
  EXPECT_EQ(refused.outcome, Outcome::Unreachable);
  EXPECT_TRUE(server.requests().empty());
  auto errors = log.messages(engine::LogType::Error);
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find(server.url() + " is refused"), std::string::npos) << errors[0];

  ASSERT_EQ(Update({.roots = {server.url()}}).outcome, Outcome::Updated);
  Update({.roots = {server.url()}});
  EXPECT_GT(server.requests().size(), 3u);
  auto warned = [&log] {
    int count = 0;
    for (const auto& warning : log.messages(engine::LogType::Warning)) {
      count += warning.find(" is plain http") != std::string::npos ? 1 : 0;
    }
    return count;
  };
  EXPECT_EQ(warned(), 1);

  bool ready = false;
  AceHotFixResManager::Init([&] { ready = true; });
  TickUntil([&] { return ready; });
  Update({.roots = {server.url()}});
  EXPECT_EQ(warned(), 2);
}

}  // namespace
