#include "hotfix/ace_hot_fix_download_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <numeric>
#include <thread>

#include "catalogue/catalogue_signature.h"
#include "engine/web_request.h"
#include "launcher/quillmere_main_app.h"
#include "testsupport/log_capture.h"
#include "testsupport/transfer_fixture.h"

namespace QuillmereMain::AceHotFix {
namespace {

using Fault = qmtest::HttpServer::Fault;
using Manager = AceHotFixDownloadManager;

class DownloadManagerTest : public TransferFixture {
 protected:
  DownloadManagerTest() { Manager::Init(); }
};

TEST(DownloadManagerWithoutInit, TransferIsAnError) {
  qmtest::TempDir dir;
  engine::Player player(engine::PlayerSettings{.persistentDataPath = dir.path()});
  EXPECT_THROW(Manager::Download("http://127.0.0.1:1/a", (dir / "a").string(), nullptr),
               std::logic_error);
}

TEST_F(DownloadManagerTest, InitTwiceMakesOneHost) {
  Manager::Init();
  int hosts = 0;
  for (const auto& root : player_->roots()) {
    if (root->name() == QuillmereMainApp::GetString(1)) ++hosts;
  }
  EXPECT_EQ(hosts, 1);
  ASSERT_TRUE(Manager::Host());
  EXPECT_TRUE(Manager::Host()->gameObject()->survivesSceneChange());
}

TEST_F(DownloadManagerTest, SingleTransferWritesOnlyOnSuccessAndKeepsItsCount) {
  auto body = qmtest::PatternBytes(123456);
  server_.Put("/ok", body);
  server_.Misbehave("/gone", {.fault = Fault::NotFound});
  std::optional<bool> ok, gone;
  auto request = Manager::Download(server_.url() + "/ok", (dir_ / "ok.bin").string(),
                                   [&](bool success) { ok = success; });
  Manager::Download(server_.url() + "/gone", (dir_ / "gone.bin").string(),
                    [&](bool success) { gone = success; });
  TickUntil([&] { return ok && gone; });
  EXPECT_TRUE(*ok);
  EXPECT_FALSE(*gone);
  EXPECT_EQ(qmtest::ReadFileBytes(dir_ / "ok.bin"), body);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "gone.bin"));
  EXPECT_EQ(request->downloadedBytes(), body.size());
}

TEST_F(DownloadManagerTest, RepeatsFollowTheBudget) {
  struct Case {
    int failures;
    int retry;
    bool result;
    int requests;
  };
  std::vector<Case> cases = {
      {2, 2, true, 3}, {3, 2, false, 3}, {1, 0, false, 1}, {1, -4, false, 1}};
  int n = 0;
  for (const auto& c : cases) {
    std::string path = "/r" + std::to_string(n++);
    server_.Put(path, std::string("payload"));
    server_.Misbehave(path, {.fault = Fault::ServerError, .times = c.failures});
    std::optional<bool> result;
    Manager::Download(
        server_.url() + path, (dir_ / path.substr(1)).string(),
        [&](bool success) { result = success; }, c.retry);
    TickUntil([&] { return result.has_value(); });
    EXPECT_EQ(*result, c.result) << path;
    EXPECT_EQ(server_.RequestCount(path), c.requests) << path;
    EXPECT_EQ(std::filesystem::exists(dir_ / path.substr(1)), c.result) << path;
  }
}

TEST_F(DownloadManagerTest, UnwritableFileIsAFailedAttemptWithItsRepeats) {
  server_.Put("/a", std::string("payload"));
  std::optional<bool> result;
  Manager::Download(
      server_.url() + "/a", (dir_ / "missing-dir" / "a").string(),
      [&](bool success) { result = success; }, 2);
  TickUntil([&] { return result.has_value(); });
  EXPECT_FALSE(*result);
  EXPECT_EQ(server_.RequestCount("/a"), 3);
}

// Transfers bounded by a one-second idle timeout, as a player's settings may ask.
class BoundedTransferTest : public TransferFixture {
 protected:
  BoundedTransferTest() {
    player_.reset();
    player_ = std::make_unique<engine::Player>(
        engine::PlayerSettings{.packagePath = dir_ / "package",
                               .persistentDataPath = dir_ / "data",
                               .clock = clock_,
                               .transferIdleTimeout = std::chrono::seconds(1)});
    Manager::Init();
    std::ofstream(AceHotFixResManager::HotFixCurCfgPath()) << kInUse;
  }

  // Fetches the remote catalogue as a game does, with two repeats; the outcome.
  bool FetchCatalogue() {
    std::optional<bool> result;
    Manager::Download(
        server_.url() + "/res_cfg.txt", AceHotFixResManager::HotFixCurCfgPath(),
        [&](bool success) { result = success; }, 2);
    TickUntil([&] { return result.has_value(); });
    return result.value_or(false);
  }
  std::string CatalogueInPlace() const {
    std::ifstream in(AceHotFixResManager::HotFixCurCfgPath());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static constexpr const char* kInUse = "the catalogue in use";
};

TEST_F(BoundedTransferTest, AStalledFetchIsAFailedAttemptWithItsRepeatsAndASlowOneIsNot) {
  AceAbCfg remote;
  remote.hotVersion = 5;
  std::string text = remote.ToFileText();
  text.append(600, '\n');  // white space is ignored, and makes the slow body last
  PutCatalogue(text);
  struct Case {
    const char* what;
    qmtest::HttpServer::Behaviour behaviour;
    bool arrives;
  };
  const Case cases[] = {
      {"silent before the body", {.fault = Fault::Stall}, false},
      {"silent in the middle of the body", {.fault = Fault::Stall, .afterBytes = 100}, false},
      {"slow but never silent for a second",
       {.fault = Fault::Drip, .dripBytes = 40, .dripPause = std::chrono::milliseconds(150)},
       true},
  };
  int before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server_.Misbehave("/res_cfg.txt", c.behaviour);
    EXPECT_EQ(FetchCatalogue(), c.arrives);
    EXPECT_EQ(server_.RequestCount("/res_cfg.txt") - before, c.arrives ? 1 : 3);
    before = server_.RequestCount("/res_cfg.txt");
    EXPECT_EQ(CatalogueInPlace(), c.arrives ? text : std::string(kInUse));
  }
}

TEST_F(BoundedTransferTest, AFetchedCatalogueLandsOnlyWhenItLoadsAndNamesNoBundleTwice) {
  const std::string sha256(64, 'a');
  AceAbCfg twice;
  twice.codes.push_back({0, "resources_fonts", "a", 1, {}, "", sha256});
  twice.groups.push_back({"base", {{0, "resources_fonts", "b", 1, {}, "", sha256}}});
  AceAbCfg good = twice;
  good.groups[0].reses[0].name = "resources_shaders";
  AceAbCfg unproven = good;
  unproven.groups[0].reses[0].sha256.clear();
  struct Case {
    const char* what;
    std::string body;
    const char* reason;
  };
  const Case cases[] = {
      {"a bundle named twice", twice.ToFileText(), "named twice"},
      {"an entry without its SHA-256", unproven.ToFileText(),
       "\"resources_shaders\" has no SHA-256"},
      {"not Base64", "#not a catalogue#", "not Base64"},
      {"no catalogue at all", " \n\n", "holds no catalogue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PutCatalogue(c.body);
    std::optional<bool> result;
    auto request =
        Manager::Download(server_.url() + "/res_cfg.txt", AceHotFixResManager::HotFixCurCfgPath(),
                          [&](bool success) { result = success; });
    TickUntil([&] { return result.has_value(); });
    EXPECT_FALSE(*result);
    EXPECT_EQ(request->result(), engine::WebRequestResult::DataProcessingError);
    EXPECT_NE(request->error().find(c.reason), std::string::npos) << request->error();
    EXPECT_EQ(CatalogueInPlace(), kInUse);
  }
  // A check that fails is a failed attempt like any other: its repeats follow.
  int before = server_.RequestCount("/res_cfg.txt");
  PutCatalogue(twice.ToFileText());
  EXPECT_FALSE(FetchCatalogue());
  EXPECT_EQ(server_.RequestCount("/res_cfg.txt") - before, 3);
  PutCatalogue(good.ToFileText());
  EXPECT_TRUE(FetchCatalogue());
  EXPECT_EQ(CatalogueInPlace(), good.ToFileText());
}

// Where signatures are required, a catalogue's attempts take only the bytes its envelope names:
// other bytes of the same size, and a body that runs on past the envelope's size, are refused as
// they stream, before the checks of a whole catalogue, and leave nothing under the catalogue's
// name or a temporary one beside it; the genuine catalogue then lands with its envelope.
TEST_F(DownloadManagerTest, ACatalogueIsHeldToItsEnvelopesSizeAndDigestAsItStreams) {
  ASSERT_TRUE(CatalogueSignatureRequired());
  AceAbCfg genuine;
  genuine.hotVersion = 4;
  AceAbCfg other = genuine;
  other.hotVersion = 5;
  const std::string text = genuine.ToFileText();
  const std::string forged = other.ToFileText();
  ASSERT_EQ(forged.size(), text.size());
  ASSERT_NE(forged, text);
  const std::filesystem::path cur = AceHotFixResManager::HotFixCurDir();
  const std::string url = server_.url() + "/res_cfg.txt";
  auto fetch = [&] {
    std::optional<bool> result;
    Manager::Download(
        url, AceHotFixResManager::HotFixCurCfgPath(), [&](bool success) { result = success; }, 1);
    TickUntil([&] { return result.has_value(); });
    return *result;
  };
  struct Case {
    const char* what;
    std::function<void()> serve;
    std::string says;
  };
  const Case cases[] = {
      {"other bytes of the same size", [&] { server_.Put("/res_cfg.txt", forged); },
       "expected SHA-256 " +
           engine::Sha256Hex(std::vector<std::uint8_t>(text.begin(), text.end()))},
      {"the genuine bytes and more without end",
       [&] {
         server_.Put("/res_cfg.txt", text);
         server_.Misbehave("/res_cfg.txt", {.fault = Fault::Endless, .times = 2});
       },
       "larger than the " + std::to_string(text.size()) + " bytes expected"},
  };
  PutCatalogue(text);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.serve();
    int before = server_.RequestCount("/res_cfg.txt");
    qmtest::LogCapture log;
    EXPECT_FALSE(fetch());
    EXPECT_EQ(server_.RequestCount("/res_cfg.txt") - before, 2);
    auto errors = log.messages(engine::LogType::Error);
    ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    // The last attempt's reason: the repeat was held to the envelope too.
    EXPECT_NE(errors[0].find(url + " is refused: "), std::string::npos) << errors[0];
    EXPECT_NE(errors[0].find(c.says), std::string::npos) << errors[0];
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(cur)) {
      left.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
  }
  server_.Put("/res_cfg.txt", text);
  ASSERT_TRUE(fetch());
  EXPECT_EQ(qmtest::ReadFileBytes(AceHotFixResManager::HotFixCurCfgPath()),
            std::vector<std::uint8_t>(text.begin(), text.end()));
  EXPECT_TRUE(CatalogueSignatureProblem(AceHotFixResManager::HotFixCurCfgPath()).empty());
}

TEST_F(DownloadManagerTest, RepeatAfterABrokenBodyFetchesOnlyTheRest) {
  auto body = qmtest::PatternBytes(2 * 1024 * 1024, 9);
  server_.Put("/big", body);
  server_.Misbehave("/big", {.fault = Fault::Drop, .afterBytes = 700000, .times = 2});
  std::optional<bool> result;
  Manager::Download(
      server_.url() + "/big", (dir_ / "big.bin").string(), [&](bool success) { result = success; },
      3);
  TickUntil([&] { return result.has_value(); });
  ASSERT_TRUE(*result);
  EXPECT_EQ(qmtest::ReadFileBytes(dir_ / "big.bin"), body);
  auto seen = server_.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[1].range, "bytes=700000-");
  EXPECT_EQ(seen[2].range, "bytes=1400000-");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    ++files;
  }
  EXPECT_EQ(files, 4u);  // package, remote, data and the landed file: no partial file is left
}

TEST_F(DownloadManagerTest, BundleComesFromThePackageFirstThenFromTheRemoteRoot) {
  auto packaged = Entry("packaged", "g", 5000, kPackage | kRemote);
  auto remote = Entry("remote", "g", 6000, kRemote);
  auto nowhere = Entry("nowhere", "g", 7000, 0);
  std::map<std::string, bool> results;
  auto record = [&](const Ref& info, bool ok) { results[info->name] = ok; };
  auto first =
      Manager::Download(server_.url(), AceHotFixResManager::HotFixCurDir(), packaged, record, 2);
  Manager::Download(server_.url(), AceHotFixResManager::HotFixCurDir(), remote, record, 0);
  Manager::Download(server_.url(), AceHotFixResManager::HotFixCurDir(), nowhere, record, 2);
  TickUntil([&] { return results.size() == 3; });
  EXPECT_TRUE(results["packaged"]);
  EXPECT_EQ(server_.RequestCount(RemotePath(packaged->md5)), 0);
  EXPECT_FALSE(IsMissing(packaged));
  EXPECT_EQ(first->downloadedBytes(), 5000u);
  // retry 0 still makes one remote attempt after the package copy failed
  EXPECT_TRUE(results["remote"]);
  EXPECT_EQ(server_.RequestCount(RemotePath(remote->md5)), 1);
  EXPECT_EQ(qmtest::ReadFileBytes(LocalFile(remote->md5)), contents_["remote"]);
  EXPECT_FALSE(results["nowhere"]);
  EXPECT_EQ(server_.RequestCount(RemotePath(nowhere->md5)), 2);
  EXPECT_TRUE(IsMissing(nowhere));
  EXPECT_FALSE(std::filesystem::exists(LocalFile(nowhere->md5)));
}

TEST_F(DownloadManagerTest, AbortedAttemptIsNotRepeated) {
  auto entry = Entry("slow", "g", 300000, kRemote);
  server_.Misbehave(RemotePath(entry->md5), {.fault = Fault::Stall, .afterBytes = 1000});
  std::optional<bool> result;
  auto info = Manager::DownloadBundle(
      server_.url(), AceHotFixResManager::HotFixCurDir(), entry,
      [&](const Ref&, bool ok) { result = ok; }, 3);
  TickUntil([&] { return info->Request->downloadedBytes() == 1000; });
  info->Request->Abort();
  TickUntil([&] { return result.has_value(); });
  EXPECT_FALSE(*result);
  EXPECT_EQ(server_.RequestCount(RemotePath(entry->md5)), 1);
}

TEST_F(DownloadManagerTest, NameThatLeavesTheDirectoryIsRefused) {
  auto info = std::make_shared<AceHotFixResManager::AbInfo>();
  info->name = "evil";
  info->md5 = "../evil";
  auto list = std::make_shared<std::vector<Ref>>(std::vector<Ref>{info});
  std::int64_t total = -1;
  EXPECT_THROW(
      Manager::Download(server_.url(), AceHotFixResManager::HotFixCurDir(), info, nullptr, 1),
      std::invalid_argument);
  EXPECT_THROW(Manager::Download(server_.url(), AceHotFixResManager::HotFixCurDir(), list, total,
                                 nullptr, nullptr, 1),
               std::invalid_argument);
  EXPECT_EQ(list->size(), 1u);
  EXPECT_TRUE(server_.requests().empty());
}

class GroupTransferTest : public DownloadManagerTest {
 protected:
  // Runs a group transfer of `entries` to the end, recording the most files in flight.
  void Run(std::vector<Ref> entries, int retry) {
    list_ = std::make_shared<std::vector<Ref>>(std::move(entries));
    Manager::Download(
        server_.url(), AceHotFixResManager::HotFixCurDir(), list_, total_,
        [&](std::int64_t size) { arrived_.push_back(size); },
        [&](bool ok) { completions_.push_back(ok); }, retry);
    started_in_flight_ = Manager::DownloadingList().size();
    TickUntil(
        [&] { return !completions_.empty(); },
        [&] { most_in_flight_ = std::max(most_in_flight_, Manager::DownloadingList().size()); });
    TickFrames(5);
  }
  // Runs a group transfer of `entries` to its completion, marking each report and the
  // completion in the recording file back end's calls.
  void RunMarked(const std::vector<Ref>& entries, int retry) {
    list_ = std::make_shared<std::vector<Ref>>(entries);
    Manager::Download(
        server_.url(), AceHotFixResManager::HotFixCurDir(), list_, total_,
        [&](std::int64_t size) {
          files_->Mark("reported " + std::to_string(size));
          arrived_.push_back(size);
        },
        [&](bool ok) {
          files_->Mark("group complete");
          completions_.push_back(ok);
        },
        retry);
    TickUntil([&] { return !completions_.empty(); });
  }
  std::shared_ptr<std::vector<Ref>> list_;
  std::int64_t total_ = -1;
  std::vector<std::int64_t> arrived_;
  std::vector<bool> completions_;
  std::size_t started_in_flight_ = 0;
  std::size_t most_in_flight_ = 0;
};

TEST_F(GroupTransferTest, TwoFilesRunTwoChains) {
  Run({Entry("a", "g", 1000, kRemote), Entry("b", "g", 2000, kPackage)}, 1);
  EXPECT_EQ(started_in_flight_, 2u);
  EXPECT_EQ(total_, 3000);
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_EQ(arrived_.size(), 2u);
  EXPECT_TRUE(AceHotFixResManager::AbHotFixInfos.empty());
}

TEST_F(GroupTransferTest, SevenFilesRunThreeChainsAndAFailingFileIsOnlyLeftMissing) {
  std::vector<Ref> entries;
  for (int i = 0; i < 7; ++i) {
    entries.push_back(Entry("f" + std::to_string(i), "g", 40000 + i, i == 3 ? 0 : kRemote));
  }
  auto failing = entries[3];
  std::int64_t sum = 0;
  for (const auto& e : entries) sum += e->length;
  Run(entries, 2);
  EXPECT_TRUE(list_->empty());
  EXPECT_EQ(started_in_flight_, 3u);
  EXPECT_EQ(most_in_flight_, 3u);
  EXPECT_EQ(total_, sum);
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_EQ(arrived_.size(), 6u);
  EXPECT_EQ(std::count(arrived_.begin(), arrived_.end(), failing->length), 0);
  EXPECT_EQ(server_.RequestCount(RemotePath(failing->md5)), 2);
  EXPECT_EQ(AceHotFixResManager::AbHotFixInfos, std::vector<Ref>{failing});
  for (const auto& e : entries) {
    if (e == failing) continue;
    EXPECT_EQ(qmtest::ReadFileBytes(LocalFile(e->md5)), contents_[e->name]);
  }
}

TEST_F(GroupTransferTest, RetryZeroMakesNoRepeatAndEmptyListCompletesAtOnce) {
  auto entry = Entry("only", "g", 1000, 0);
  Run({entry}, 0);
  EXPECT_EQ(server_.RequestCount(RemotePath(entry->md5)), 0);
  EXPECT_EQ(completions_, std::vector<bool>{true});

  auto empty = std::make_shared<std::vector<Ref>>();
  std::int64_t total = -1;
  std::optional<bool> result;
  Manager::Download(
      server_.url(), AceHotFixResManager::HotFixCurDir(), empty, total, nullptr,
      [&](bool ok) { result = ok; }, 1);
  EXPECT_EQ(result, std::optional<bool>(true));
  EXPECT_EQ(total, 0);
}

TEST_F(GroupTransferTest, ChainsMoveOnWithoutFramesAndReportInsideTheFollowingFrames) {
  // Remote files only: each one is a failed package copy, then a remote attempt.
  std::vector<Ref> entries;
  for (int i = 0; i < 12; ++i)
    entries.push_back(Entry("s" + std::to_string(i), "g", 3000 + i, kRemote));
  list_ = std::make_shared<std::vector<Ref>>(entries);
  Manager::Download(
      server_.url(), AceHotFixResManager::HotFixCurDir(), list_, total_,
      [&](std::int64_t size) { arrived_.push_back(size); },
      [&](bool ok) { completions_.push_back(ok); }, 2);
  // No frame runs while every file arrives.
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Every file has landed once all renames are recorded, a directory sync that began after the
  // last of them has returned and no other chain's sync is still running: each chain publishes
  // its last result right after its sync.
  auto settled = [&] {
    if (files_->directorySyncsInFlight() > 0) return false;
    auto calls = files_->calls();
    std::size_t renames = 0;
    std::size_t lastRename = 0;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].op == "rename") {
        ++renames;
        lastRename = i;
      }
    }
    return renames >= entries.size() &&
           std::any_of(calls.begin(), calls.end(), [&](const auto& call) {
             return call.op == "syncdir" && call.begun > lastRename;
           });
  };
  // A chain that renamed its last file just before another chain's sync began still runs a sync
  // of its own, a moment later: the state must hold, with no new call, across two looks.
  auto landed = [&] {
    if (!settled()) return false;
    auto seen = files_->calls().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    return settled() && files_->calls().size() == seen;
  };
  while (!landed() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(landed());
  // Nothing is reported outside a frame.
  EXPECT_TRUE(arrived_.empty());
  EXPECT_TRUE(completions_.empty());
  EXPECT_EQ(list_->size(), entries.size() - 3);
  EXPECT_EQ(AceHotFixResManager::AbHotFixInfos.size(), entries.size());
  int frames = 0;
  TickUntil([&] { return !completions_.empty(); }, [&] { ++frames; });
  // A frame per step would take at least eight (four files of two steps each per chain).
  EXPECT_LE(frames, 4);
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_EQ(arrived_.size(), entries.size());
  EXPECT_TRUE(list_->empty());
  EXPECT_TRUE(Manager::DownloadingList().empty());
  EXPECT_TRUE(AceHotFixResManager::AbHotFixInfos.empty());
  for (const auto& e : entries) {
    EXPECT_EQ(server_.RequestCount(RemotePath(e->md5)), 1);
    EXPECT_EQ(qmtest::ReadFileBytes(LocalFile(e->md5)), contents_[e->name]);
  }
}

TEST_F(GroupTransferTest, EachFileIsSyncedAndNamedDurablyBeforeItIsReported) {
  std::vector<Ref> entries;
  for (int i = 0; i < 9; ++i) {
    entries.push_back(
        Entry("d" + std::to_string(i), "g", 2000 + i, i % 3 == 0 ? kPackage : kRemote));
  }
  // Every file has a size of its own, so a report names its file.
  RunMarked(entries, 1);
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_EQ(arrived_.size(), entries.size());
  // Each file was synced before its rename, and its name before it was reported.
  for (const auto& e : entries) {
    EXPECT_EQ(files_->SafeWriteReport(LocalFile(e->md5), "reported " + std::to_string(e->length)),
              "")
        << e->name;
  }
  // Files landing together share a directory sync: never more than one per file.
  auto calls = files_->calls();
  auto syncs = std::count_if(calls.begin(), calls.end(),
                             [](const auto& call) { return call.op == "syncdir"; });
  EXPECT_GE(syncs, 1);
  EXPECT_LE(syncs, static_cast<long>(entries.size()));
}

// A chain moves on once a file has arrived and been checked, and syncs it off the chain: when
// that sync fails after later files were started, the file is fetched again in its place, those
// later files are fetched again after it, and each file is reported once, whole and durable.
TEST_F(GroupTransferTest, ASyncThatFailsAfterTheChainMovedOnRepeatsThatFile) {
  std::vector<Ref> entries;
  for (int i = 0; i < 12; ++i) {
    entries.push_back(Entry("l" + std::to_string(i), "g", 3000 + i, kRemote));
  }
  // The first file sync fails only once three more files have been opened.
  files_->FailSyncs(AceHotFixResManager::HotFixCurDir(), 1, 3);
  RunMarked(entries, 2);
  EXPECT_EQ(completions_, std::vector<bool>{true});
  std::vector<std::int64_t> sizes;
  for (const auto& e : entries) sizes.push_back(e->length);
  auto reported = arrived_;
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, sizes);
  EXPECT_EQ(total_, std::accumulate(sizes.begin(), sizes.end(), std::int64_t{0}));
  int repeated = 0;
  for (const auto& e : entries) {
    int requests = server_.RequestCount(RemotePath(e->md5));
    EXPECT_GE(requests, 1) << e->name;
    EXPECT_LE(requests, 2) << e->name;
    if (requests == 2) ++repeated;
    EXPECT_EQ(qmtest::ReadFileBytes(LocalFile(e->md5)), contents_[e->name]) << e->name;
    EXPECT_EQ(files_->SafeWriteReport(LocalFile(e->md5), "reported " + std::to_string(e->length)),
              "")
        << e->name;
  }
  EXPECT_GE(repeated, 1);
  // Nothing but the finished files is left, and the group reported after every file.
  for (const auto& entry :
       std::filesystem::directory_iterator(AceHotFixResManager::HotFixCurDir())) {
    EXPECT_FALSE(engine::IsTransferTemporary(entry.path())) << entry.path();
  }
  auto calls = files_->calls();
  auto complete = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
    return call.op == "mark" && call.path == "group complete";
  });
  EXPECT_EQ(std::count_if(complete, calls.end(),
                          [](const auto& call) {
                            return call.op == "mark" && call.path.string().starts_with("reported ");
                          }),
            0);
}

// The package is listed once when a group starts: the files it holds are copied from it and
// never asked of the server, the others go to the server without a package attempt that looks
// for them, so a file put into the package after the start is fetched like any missing one.
TEST_F(GroupTransferTest, ThePackageIsListedOnceWhenTheGroupStarts) {
  std::vector<Ref> entries;
  for (int i = 0; i < 9; ++i) {
    entries.push_back(
        Entry("p" + std::to_string(i), "g", 2500 + i, i % 2 == 0 ? kPackage | kRemote : kRemote));
  }
  auto late = entries[7];
  list_ = std::make_shared<std::vector<Ref>>(entries);
  Manager::Download(
      server_.url(), AceHotFixResManager::HotFixCurDir(), list_, total_,
      [&](std::int64_t size) { arrived_.push_back(size); },
      [&](bool ok) { completions_.push_back(ok); }, 1);
  qmtest::WriteFileBytes(dir_ / "package" / "streaming" / FileName(late->md5),
                         contents_[late->name]);
  TickUntil([&] { return !completions_.empty(); });
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_EQ(arrived_.size(), entries.size());
  EXPECT_TRUE(AceHotFixResManager::AbHotFixInfos.empty());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Ref& e = entries[i];
    EXPECT_EQ(server_.RequestCount(RemotePath(e->md5)), i % 2 == 0 ? 0 : 1) << e->name;
    EXPECT_EQ(qmtest::ReadFileBytes(LocalFile(e->md5)), contents_[e->name]) << e->name;
  }
}

// Many files are reported in one frame, yet whenever game code can look (in a callback, between
// frames) the caller's list and the missing list are exactly as if each file had been taken out
// alone: the list holds, in its order, the files not yet started (every file is started, in
// flight or arrived), and the missing list every file not yet reported arrived, the one being
// reported included.
TEST_F(GroupTransferTest, ListsAreExactWheneverTheGameLooks) {
  std::vector<Ref> entries;
  for (int i = 0; i < 12; ++i)
    entries.push_back(Entry("x" + std::to_string(i), "g", 900 + i, kRemote));
  auto missing = [] { return AceHotFixResManager::AbHotFixInfos; };
  auto accounted = [&] {
    const auto& list = *list_;
    const auto& inFlight = Manager::DownloadingList();
    bool inOrder = std::includes(entries.begin(), entries.end(), list.begin(), list.end(),
                                 [&](const Ref& a, const Ref& b) { return a->length < b->length; });
    bool apart = std::none_of(inFlight.begin(), inFlight.end(), [&](const auto& info) {
      return std::find(list.begin(), list.end(), info->AbInfo) != list.end();
    });
    return inOrder && apart && list.size() + inFlight.size() + arrived_.size() == entries.size();
  };
  list_ = std::make_shared<std::vector<Ref>>(entries);
  std::vector<std::string> wrong;
  Manager::Download(
      server_.url(), AceHotFixResManager::HotFixCurDir(), list_, total_,
      [&](std::int64_t size) {
        auto now = missing();
        // Every file has a size of its own, which names the one reported.
        auto reported = std::find_if(entries.begin(), entries.end(),
                                     [&](const Ref& e) { return e->length == size; });
        if (now.size() != entries.size() - arrived_.size()) wrong.push_back("missing count");
        if (std::find(now.begin(), now.end(), *reported) == now.end()) wrong.push_back("reported");
        if (!accounted()) wrong.push_back("list in a callback");
        arrived_.push_back(size);
      },
      [&](bool ok) { completions_.push_back(ok); }, 1);
  EXPECT_EQ(list_->size(), entries.size() - 3);
  TickUntil([&] { return !completions_.empty(); },
            [&] {
              if (missing().size() != entries.size() - arrived_.size()) wrong.push_back("between");
              if (!accounted()) wrong.push_back("list between frames");
            });
  EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
  EXPECT_EQ(arrived_.size(), entries.size());
  EXPECT_TRUE(list_->empty());
  EXPECT_TRUE(missing().empty());
}

TEST_F(GroupTransferTest, SpeedIsResetByANewGroupHeldAfterwardsAndNeverWraps) {
  // The file breaks twice mid-body, so its request is replaced by repeat attempts.
  auto entry = Entry("big", "g", 3 * 1024 * 1024, kRemote);
  server_.Misbehave(RemotePath(entry->md5),
                    {.fault = Fault::Drop, .afterBytes = 1000000, .times = 2});
  Manager::DownloadSpeed = 12345;
  std::uint64_t most = 0;
  std::uint64_t sum = 0;
  list_ = std::make_shared<std::vector<Ref>>(std::vector<Ref>{entry});
  Manager::Download(
      server_.url(), AceHotFixResManager::HotFixCurDir(), list_, total_, nullptr,
      [&](bool ok) { completions_.push_back(ok); }, 3);
  EXPECT_EQ(Manager::DownloadSpeed, 0u);
  TickUntil([&] { return !completions_.empty(); },
            [&] {
              Manager::Tick();
              most = std::max(most, Manager::DownloadSpeed);
              sum += Manager::DownloadingList().empty() ? 0 : Manager::DownloadSpeed;
            });
  EXPECT_LE(most, static_cast<std::uint64_t>(entry->length));
  EXPECT_GT(sum, 0u);
  std::uint64_t held = Manager::DownloadSpeed;
  Manager::Tick();
  EXPECT_EQ(Manager::DownloadSpeed, held);
  EXPECT_EQ(qmtest::ReadFileBytes(LocalFile(entry->md5)), contents_["big"]);
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
