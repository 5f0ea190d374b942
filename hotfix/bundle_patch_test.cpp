#include "hotfix/bundle_patch.h"

#include <gtest/gtest.h>

#include "catalogue/catalogue_envelope.h"

#include <chrono>
#include <thread>

#include "crypto/sha256.h"
#include "engine/player.h"
#include "engine/web_request.h"
#include "hotfix/ace_download.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"
#include "launcher/quillmere_main_app.h"
#include "pack/patch_build.h"
#include "testsupport/http_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"
#include "testsupport/tick.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;
namespace {

// The warnings of a job, less the one that the loopback root is plain http.
std::vector<std::string> PatchWarnings(const qmtest::LogCapture& log) {
  std::vector<std::string> warnings;
  for (auto& warning : log.messages(engine::LogType::Warning)) {
    if (warning.find(" is plain http") == std::string::npos) warnings.push_back(warning);
  }
  return warnings;
}

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// The groups whose bundles change. The tests download these and leave the other groups of the base
// set out of their counts.
const std::vector<std::string> kGroups = {"levels", "ui", "dlc"};

// A bundle with a large map and artwork that stay, and a note that changes with the version.
qm::pack::BundleSource VersionedBundle(const std::string& name, bool encrypted, int version) {
  // Depends on the name alone, so the map and the artwork come out the same for both versions and
  // the short note is the only asset that differs. That is what makes a small patch possible.
  auto seed = static_cast<std::uint32_t>(std::hash<std::string>{}(name));
  std::string note = name + " at version " + std::to_string(version);
  return {name,
          encrypted,
          {},
          {{"Map.bin", "TextAsset", qmtest::PatternBytes(60000, seed)},
           {"Note.txt", "TextAsset", Bytes(note.begin(), note.end())},
           {"Art.bin", "TextAsset", qmtest::PatternBytes(40000, seed + 1)}}};
}

// The base set, unchanged between versions, and three groups whose bundles change: an encrypted
// and a plain one that ship in the package, and encrypted downloadable content.
qm::pack::PackageSource Version(int version) {
  auto source = qmtest::BaseSetSource(version);
  source.groups.push_back({"levels", true, {VersionedBundle("resources_levels", true, version)}});
  source.groups.push_back({"ui", true, {VersionedBundle("resources_ui", false, version)}});
  source.groups.push_back({"dlc", false, {VersionedBundle("resources_dlc", true, version)}});
  return source;
}

// A player that started from the version 1 package (and had fetched version 1's downloadable
// content earlier), and a loopback remote root of version 2 with patches from version 1.
class PatchedUpdate : public ::testing::Test {
 public:
  PatchedUpdate() {
    // The package has to be on disk before the player is created on the fixture's settings.
    fixture_.WritePackage(Version(1));
    auto earlierRoot = fixture_.root() / "remote1";
    auto v1 = fixture_.WriteDirectory(Version(1), earlierRoot);
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
    bool ready = false;
    AceHotFixResManager::Init([&ready] { ready = true; });
    // Init answers through a callback, so frames must run until it has been called.
    TickUntil([&] { return ready; });
    // This bundle does not ship in the package. Without its version 1 file in the current
    // directory, Finder would see no old copy and it would come whole.
    fs::copy_file(earlierRoot / File(v1, "resources_dlc"),
                  fixture_.curDir() / File(v1, "resources_dlc"));

    v2_ = fixture_.WriteDirectory(Version(2), remote());
    // The package lacks the downloadable bundle, so the earlier remote directory is given as a
    // second old version. A bundle found in both still gets a single patch: the first test expects
    // three in all.
    patches_ = qm::pack::BuildPatches(
        fixture_.settings(), v2_,
        {qm::pack::LoadOldVersion(fixture_.settings(), fixture_.packageDir()),
         qm::pack::LoadOldVersion(fixture_.settings(), earlierRoot)},
        3);
    qm::pack::WritePatches(fixture_.settings(), v2_, patches_, remote());
    server_.ServeFolder(remote());
  }

  fs::path remote() const { return fixture_.root() / "remote"; }
  static std::string File(const qm::pack::BuiltPackage& built, const std::string& bundle) {
    for (const auto& file : built.bundles) {
      if (file.name == bundle) return file.fileName;
    }
    // Throws instead of returning an empty name, which would let an expectation of zero requests
    // pass for the wrong reason.
    throw std::logic_error("no bundle " + bundle);
  }
  const qm::pack::BuiltPatch& PatchOf(const std::string& bundle) const {
    for (const auto& patch : patches_.patches) {
      if (patch.bundle == bundle) return patch;
    }
    throw std::logic_error("no patch for " + bundle);
  }
  std::string IndexName() const { return BundlePatch::IndexFileName(); }

  void TickUntil(const std::function<bool()>& done, const std::function<void()>& each = {}) {
    qmtest::TickUntil(*player_, done, each);
  }

  // Fetches the catalogue and the patch index beside it and adopts the catalogue; answers the
  // adopted hot-fix version.
  std::int32_t FetchAndAdopt() {
    AceHotFixDownloadManager::Init();
    AceHotFixResManager::OssHotRootUrl = server_.url() + "/";
    // The callbacks below hold a reference to this local, so the function must not return before
    // both have run.
    int fetched = 0;
    AceHotFixDownloadManager::Download(AceHotFixResManager::OssHotRootUrl + "res_cfg.txt",
                                       AceHotFixResManager::HotFixCurCfgPath(),
                                       [&](bool) { ++fetched; });
    AceHotFixDownloadManager::Download(AceHotFixResManager::OssHotRootUrl + IndexName(),
                                       BundlePatch::HotFixCurIndexPath(), [&](bool) { ++fetched; });
    // Counts finished downloads, failed ones included, so the wait ends either way. The catalogue
    // is adopted only afterwards, when the index already lies beside it.
    TickUntil([&] { return fetched == 2; });
    // A value that no catalogue here has, so a refresh that sets nothing cannot pass for version
    // 2.
    std::int32_t version = -1;
    AceHotFixResManager::RefreshAbCfg(version, AceHotFixResManager::HotFixCurDir());
    return version;
  }

  // What the game does: fetch the catalogue and the patch index beside it, adopt the catalogue
  // and download the groups; answers the job's outcome.
  bool Update() {
    std::int32_t version = FetchAndAdopt();
    EXPECT_EQ(version, 2);
    std::optional<bool> outcome;
    // Kept in a member because the tests read its lengths after the update has ended.
    job_ = std::make_unique<AceDownload>(
        kGroups, [this](std::int64_t bytes) { reported_ += bytes; },
        [&outcome](bool complete) { outcome = complete; }, 3);
    // Taken before Begin, as the forecast: a patch that fails later changes the job's own figures.
    planned_ = job_->TotalLength();
    saved_ = job_->SavedLength();
    job_->Begin();
    // The job needs its own Tick in each frame besides the player's.
    TickUntil([&] { return outcome.has_value(); }, [&] { job_->Tick(); });
    return outcome.value_or(false);
  }

  // Every changed bundle is in the current directory with version 2's bytes.
  void ExpectVersion2Files() {
    for (const char* bundle : {"resources_levels", "resources_ui", "resources_dlc"}) {
      SCOPED_TRACE(bundle);
      for (const auto& file : v2_.bundles) {
        if (file.name != bundle) continue;
        // An ASSERT leaves only this function, not the test that called it, so the caller's later
        // checks still run.
        ASSERT_TRUE(fs::exists(fixture_.curDir() / file.fileName));
        // Compared inside EXPECT_TRUE so that a mismatch does not print tens of thousands of
        // bytes.
        EXPECT_TRUE(qmtest::ReadFileBytes(fixture_.curDir() / file.fileName) == file.bytes);
      }
    }
    // What is still listed as missing may belong to other groups, but not to the three that were
    // updated.
    for (const auto& missing : AceHotFixResManager::AbHotFixInfos) {
      EXPECT_EQ(std::count(kGroups.begin(), kGroups.end(), missing->group), 0) << missing->name;
    }
    // Neither a finished nor a failed patch may leave its temporary file beside the bundles.
    for (const auto& entry : fs::directory_iterator(fixture_.curDir())) {
      EXPECT_FALSE(engine::IsTransferTemporary(entry.path())) << entry.path();
    }
  }
  int Requests(const std::string& file) const { return server_.RequestCount("/" + file); }

  // Members are destroyed in reverse order: the job goes before the player, and the player before
  // the log capture and the fixture whose directories it uses.
  qmtest::PackageFixture fixture_;
  qmtest::LogCapture log_;
  std::unique_ptr<engine::Player> player_;
  qmtest::HttpServer server_;
  qm::pack::BuiltPackage v2_;
  qm::pack::BuiltPatches patches_;
  std::unique_ptr<AceDownload> job_;
  std::int64_t planned_ = 0;
  std::int64_t saved_ = 0;
  // The sum of the progress callbacks, held against the job's own totals to show that no byte is
  // reported twice or left out.
  std::int64_t reported_ = 0;
};

TEST_F(PatchedUpdate, ChangedBundlesArriveAsPatchesAndEqualTheNewVersion) {
  ASSERT_EQ(patches_.patches.size(), 3u);
  std::int64_t patchBytes = 0;
  std::int64_t wholeBytes = 0;
  for (const auto& patch : patches_.patches) {
    patchBytes += patch.entry.size;
    wholeBytes += patch.wholeSize;
    EXPECT_LT(patch.entry.size * 10, patch.wholeSize) << patch.bundle;
  }
  EXPECT_TRUE(PatchOf("resources_levels").entry.betweenPlaintexts());
  EXPECT_FALSE(PatchOf("resources_ui").entry.betweenPlaintexts());

  EXPECT_TRUE(Update());
  ExpectVersion2Files();
  for (const char* bundle : {"resources_levels", "resources_ui", "resources_dlc"}) {
    EXPECT_EQ(Requests(PatchOf(bundle).entry.file), 1) << bundle;
    EXPECT_EQ(Requests(File(v2_, bundle)), 0) << bundle;
  }
  EXPECT_EQ(planned_, patchBytes);
  EXPECT_EQ(saved_, wholeBytes - patchBytes);
  EXPECT_EQ(job_->DownLoadLength(), patchBytes);
  EXPECT_EQ(reported_, patchBytes);
  EXPECT_EQ(job_->SavedLength(), wholeBytes - patchBytes);
  EXPECT_TRUE(PatchWarnings(log_).empty());
  EXPECT_EQ(log_.count(engine::LogType::Error), 0);

  // The registry opens the patched encrypted bundle as the new version.
  AceHotFixResManager::RefreshAbCfg(*std::make_unique<std::int32_t>(),
                                    AceHotFixResManager::HotFixCurDir());
  auto bundle = AceHotFixResManager::LoadAbRes("resources_levels");
  ASSERT_TRUE(bundle);
  auto note = bundle->LoadAsset<engine::TextAsset>("Note.txt");
  ASSERT_TRUE(note);
  EXPECT_EQ(note->text(), "resources_levels at version 2");
}

// One way the patch route can fail, applied to one bundle before the player updates.
struct Spoil {
  // Becomes part of the test's name and also selects the expectations, by comparison with
  // "undecodable index", so that text must stay the same in the table and in the test.
  const char* what;
  void (*apply)(PatchedUpdate& test, const std::string& bundle);
};

class PatchFallback : public PatchedUpdate,
                      public ::testing::WithParamInterface<std::tuple<Spoil, const char*>> {
 public:
  // Changes 8 bytes starting a third of the way in: 100 to 107 in a file of 300. The length stays
  // as it was, so size tests still pass and only a look at the content can notice. The second
  // bound keeps short files in range.
  static void FlipMiddle(const fs::path& file) {
    Bytes bytes = qmtest::ReadFileBytes(file);
    for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 8 && i < bytes.size(); ++i) {
      bytes[i] ^= 0xa5;
    }
    qmtest::WriteFileBytes(file, bytes);
  }
  static void RewriteIndex(PatchedUpdate& test, const std::string& text) {
    qmtest::WriteFileBytes(test.remote() / test.IndexName(), Bytes(text.begin(), text.end()));
  }

  static void CorruptPatch(PatchedUpdate& test, const std::string& bundle) {
    // Damaged bytes that the index vouches for, so that only the patch's own frame can tell.
    auto patch = test.PatchOf(bundle).entry;
    FlipMiddle(test.remote() / patch.file);
    PatchIndex index = *PatchIndex::Load(test.remote() / test.IndexName());
    for (auto& entry : index.patches) {
      if (entry.file == patch.file) {
        // Hashed after the flip, so the index agrees with the damaged file and Apply gets past its
        // SHA-256 test.
        entry.sha256 = qm::Sha256Hex(qmtest::ReadFileBytes(test.remote() / patch.file));
      }
    }
    RewriteIndex(test, index.ToFileText());
  }
  // The index keeps the digest of the undamaged patch and the size is unchanged, so Apply stops at
  // the SHA-256 test, before the patch is interpreted.
  static void ForeignPatch(PatchedUpdate& test, const std::string& bundle) {
    FlipMiddle(test.remote() / test.PatchOf(bundle).entry.file);
  }
  // The index still offers the patch, so a plan is made and the route breaks only at the download.
  static void MissingPatch(PatchedUpdate& test, const std::string& bundle) {
    fs::remove(test.remote() / test.PatchOf(bundle).entry.file);
  }
  // The size still matches the old catalogue, so WholeOldCopy accepts the file and the trouble
  // appears only while the patch is applied.
  static void DamagedOldCopy(PatchedUpdate& test, const std::string& bundle) {
    // Version 1 of a shipped bundle lies in the package's streaming folder.
    FlipMiddle(test.fixture_.packageDir() / "streaming" /
               (test.PatchOf(bundle).entry.from + ".ab"));
  }
  // The text breaks off inside the first entry. This affects all bundles at once, which is why the
  // bundle's name is not used.
  static void UndecodableIndex(PatchedUpdate& test, const std::string&) {
    RewriteIndex(test, "{\"patches\": [{\"from\": ");
  }
};

TEST_P(PatchFallback, EndsWithTheWholeFileAndOneWarning) {
  const auto& [spoil, bundle] = GetParam();
  spoil.apply(*this, bundle);
  EXPECT_TRUE(Update());
  ExpectVersion2Files();
  EXPECT_EQ(Requests(File(v2_, bundle)), 1);
  EXPECT_EQ(job_->TotalLength(), job_->DownLoadLength());
  EXPECT_EQ(reported_, job_->DownLoadLength());
  auto warnings = PatchWarnings(log_);
  ASSERT_EQ(warnings.size(), 1u);
  if (std::string(spoil.what) != "undecodable index") {
    EXPECT_NE(warnings[0].find(bundle), std::string::npos) << warnings[0];
    // The other bundles still came as patches.
    EXPECT_EQ(Requests(File(v2_, "resources_dlc")), 0);
    EXPECT_EQ(job_->SavedLength(),
              saved_ - (PatchOf(bundle).wholeSize - PatchOf(bundle).entry.size));
  } else {
    EXPECT_EQ(job_->SavedLength(), 0);
    EXPECT_EQ(Requests(File(v2_, "resources_dlc")), 1);
  }
}

const Spoil kSpoils[] = {
    {"corrupt patch", &PatchFallback::CorruptPatch},
    {"patch other than the index's", &PatchFallback::ForeignPatch},
    {"missing patch", &PatchFallback::MissingPatch},
    {"damaged old copy", &PatchFallback::DamagedOldCopy},
    {"undecodable index", &PatchFallback::UndecodableIndex},
};

// Five spoils on two bundles make ten tests. Both bundles ship in the package, where
// DamagedOldCopy looks for the old file; the downloadable one does not.
INSTANTIATE_TEST_SUITE_P(EveryFailure, PatchFallback,
                         ::testing::Combine(::testing::ValuesIn(kSpoils),
                                            ::testing::Values("resources_levels", "resources_ui")),
                         [](const auto& info) {
                           std::string name =
                               std::string(std::get<0>(info.param).what) + " " +
                               (std::string(std::get<1>(info.param)) == "resources_levels"
                                    ? "encrypted"
                                    : "plain");
                           for (char& c : name) {
                             // Test names may hold only letters, digits and underscores, so
                             // "corrupt patch encrypted" becomes "corrupt_patch_encrypted"; the
                             // apostrophe in "index's" is replaced as well.
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// Runs the group transfer over the missing files of the test's groups; the total it gave, and
// the sum of its per-file reports.
std::pair<std::int64_t, std::int64_t> GroupTransfer(PatchedUpdate& test) {
  test.FetchAndAdopt();
  auto files = std::make_shared<std::vector<AceHotFixResManager::AbInfoRef>>();
  for (const auto& missing : AceHotFixResManager::AbHotFixInfos) {
    if (std::count(kGroups.begin(), kGroups.end(), missing->group) > 0) files->push_back(missing);
  }
  std::int64_t total = 0;
  std::int64_t reported = 0;
  bool done = false;
  AceHotFixDownloadManager::Download(
      AceHotFixResManager::OssHotRootUrl, AceHotFixResManager::HotFixCurDir(), files, total,
      [&](std::int64_t bytes) { reported += bytes; }, [&](bool) { done = true; }, 2);
  test.TickUntil([&] { return done; });
  test.ExpectVersion2Files();
  return {total, reported};
}

// The group transfer counts patch bytes in its total and its per-file reports too.
TEST_F(PatchedUpdate, GroupTransferTotalsThePatchBytes) {
  auto [total, reported] = GroupTransfer(*this);
  std::int64_t patchBytes = 0;
  for (const auto& patch : patches_.patches) patchBytes += patch.entry.size;
  EXPECT_EQ(total, patchBytes);
  EXPECT_EQ(reported, patchBytes);
}

// A file whose patch falls back to the whole file reports the share the total counted it at,
// so that a progress bar ends at its total.
TEST_F(PatchedUpdate, GroupTransferReportsAddUpToItsTotalWhenAPatchFallsBack) {
  fs::remove(remote() / PatchOf("resources_levels").entry.file);
  auto [total, reported] = GroupTransfer(*this);
  EXPECT_EQ(Requests(File(v2_, "resources_levels")), 1);
  EXPECT_EQ(reported, total);
}

// The update helper fetches the index beside the catalogue and counts the patches' bytes.
TEST_F(PatchedUpdate, UpdaterFetchesTheIndexAndCountsWhatThePatchesSave) {
  AceHotFixDownloadManager::Init();
  std::optional<HotFixUpdater::Result> result;
  HotFixUpdater::Progress last;
  HotFixUpdater updater(
      {.roots = {server_.url() + "/"}, .groups = kGroups},
      [&](const HotFixUpdater::Progress& progress) { last = progress; },
      [&](const HotFixUpdater::Result& done) { result = done; });
  updater.Begin();
  TickUntil([&] { return result.has_value(); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->outcome, HotFixUpdater::Outcome::Updated);
  ExpectVersion2Files();
  std::int64_t patchBytes = 0;
  std::int64_t wholeBytes = 0;
  for (const auto& patch : patches_.patches) {
    patchBytes += patch.entry.size;
    wholeBytes += patch.wholeSize;
    EXPECT_EQ(Requests(patch.entry.file), 1) << patch.bundle;
    EXPECT_EQ(Requests(File(v2_, patch.bundle)), 0) << patch.bundle;
  }
  // The index comes by the digest name its envelope gives, never by its plain one.
  auto envelope = CatalogueEnvelope::Parse(qmtest::ReadFileBytes(remote() / "res_cfg.txt.sig"));
  ASSERT_TRUE(envelope.patchIndex);
  EXPECT_EQ(Requests(DigestFileName(IndexName(), envelope.patchIndex->sha256)), 1);
  EXPECT_EQ(Requests(IndexName()), 0);
  EXPECT_EQ(result->bytes, patchBytes);
  EXPECT_EQ(result->savedBytes, wholeBytes - patchBytes);
  EXPECT_EQ(last.totalBytes, patchBytes);
  EXPECT_EQ(last.savedBytes, wholeBytes - patchBytes);
  // Planned, arrived and recorded for the process, the patches are counted at their own size.
  for (const auto* count : std::initializer_list<const QuillmereMain::AceHotFix::TransferCount*>{
           &last.planned, &last.arrived, &result->transferred,
           &QuillmereMain::AceHotFix::TransfersDone::InThisProcess()}) {
    EXPECT_EQ(count->patch.files, static_cast<int>(patches_.patches.size()));
    EXPECT_EQ(count->patch.bytes, patchBytes);
    EXPECT_EQ(count->patch.wholeBytes, wholeBytes);
    EXPECT_EQ(count->SavedBytes(), wholeBytes - patchBytes);
  }
  EXPECT_EQ(last.networkReceivedBytes, patchBytes);
}

// A patch that does not apply is fetched whole, and the plan the progress shows follows it.
TEST_F(PatchedUpdate, UpdaterPlanFollowsAPatchThatFellBackToTheWholeFile) {
  fs::remove(remote() / PatchOf("resources_levels").entry.file);
  AceHotFixDownloadManager::Init();
  std::optional<HotFixUpdater::Result> result;
  std::vector<HotFixUpdater::Progress> seen;
  HotFixUpdater updater(
      {.roots = {server_.url() + "/"}, .groups = kGroups},
      [&](const HotFixUpdater::Progress& progress) { seen.push_back(progress); },
      [&](const HotFixUpdater::Result& done) { result = done; });
  updater.Begin();
  TickUntil([&] { return result.has_value(); });
  ASSERT_TRUE(result.has_value());
  ASSERT_EQ(result->outcome, HotFixUpdater::Outcome::Updated);
  ASSERT_FALSE(seen.empty());
  const auto wholeSize =
      static_cast<std::int64_t>(fs::file_size(remote() / File(v2_, "resources_levels")));
  EXPECT_EQ(seen.front().planned.patch.files, static_cast<int>(patches_.patches.size()));
  EXPECT_EQ(seen.back().planned.patch.files, static_cast<int>(patches_.patches.size()) - 1);
  EXPECT_EQ(seen.back().planned.whole.files, seen.front().planned.whole.files + 1);
  EXPECT_EQ(result->transferred.whole.bytes - seen.front().planned.whole.bytes, wholeSize);
  EXPECT_EQ(seen.back().planned.Network().bytes, result->transferred.Network().bytes);
  EXPECT_EQ(seen.back().networkReceivedBytes, result->transferred.Network().bytes);
}

// A patch whose body never ends is cut off at the size its index gives, leaves nothing behind,
// and the bundle comes whole instead.
TEST_F(PatchedUpdate, AnEndlessPatchIsCutOffAtItsIndexSizeAndTheWholeFileComes) {
  const auto& patch = PatchOf("resources_ui");
  server_.Misbehave("/" + patch.entry.file, {.fault = qmtest::HttpServer::Fault::Endless});
  AceHotFixDownloadManager::Init();
  std::optional<HotFixUpdater::Result> result;
  HotFixUpdater updater({.roots = {server_.url() + "/"}, .groups = kGroups}, nullptr,
                        [&](const HotFixUpdater::Result& done) { result = done; });
  updater.Begin();
  TickUntil([&] { return result.has_value(); });
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->outcome, HotFixUpdater::Outcome::Updated);
  ExpectVersion2Files();
  // Without the cut the endless answer would hold the update for good.
  EXPECT_GE(Requests(patch.entry.file), 1);
  EXPECT_EQ(Requests(File(v2_, "resources_ui")), 1);
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
