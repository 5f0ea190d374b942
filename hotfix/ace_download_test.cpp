#include "hotfix/ace_download.h"

#include <gtest/gtest.h>

#include <limits>

#include "engine/web_request.h"
#include "testsupport/log_capture.h"
#include "testsupport/transfer_fixture.h"

namespace QuillmereMain::AceHotFix {
namespace {

using Fault = qmtest::HttpServer::Fault;

class AceDownloadTest : public TransferFixture {
 protected:
  AceDownloadTest() { AceHotFixDownloadManager::Init(); }

  std::unique_ptr<AceDownload> Job(std::vector<std::string> groups, int retry = 3) {
    return std::make_unique<AceDownload>(
        std::move(groups), [this](std::int64_t size) { files_.push_back(size); },
        [this](bool ok) { completions_.push_back(ok); }, retry);
  }

  std::vector<std::int64_t> files_;
  std::vector<bool> completions_;
};

TEST_F(AceDownloadTest, SelectsMissingEntriesOfTheGroupsInOrder) {
  auto a = Entry("a", "one", 100, kRemote);
  Entry("b", "two", 200, kRemote);
  auto c = Entry("c", "one", 300, kRemote);
  Entry("d", "one", 400, kLocal);  // present locally, so not missing
  auto job = Job({"one", "one", "One"});
  EXPECT_EQ(job->hotAbs(), (std::vector<Ref>{a, c, a, c}));
  EXPECT_EQ(job->TotalLength(), 800);
  EXPECT_FALSE(job->isDownLoading());
}

TEST_F(AceDownloadTest, TotalsOfAGroupNamedTwiceStopAtTheTopInsteadOfWrapping) {
  const std::int64_t half = std::numeric_limits<std::int64_t>::max() / 2 + 1;
  auto huge = std::make_shared<AceHotFixResManager::AbInfo>(
      AceHotFixResManager::AbInfo{.group = "g", .name = "huge", .md5 = "h", .length = half});
  AceHotFixResManager::AbHotFixInfos.push_back(huge);
  auto job = Job({"g", "g"});
  EXPECT_EQ(job->TotalLength(), std::numeric_limits<std::int64_t>::max());
  auto files = std::make_shared<std::vector<Ref>>(std::vector<Ref>{huge, huge});
  std::int64_t total = 0;
  AceHotFixDownloadManager::Download(server_.url(), AceHotFixResManager::HotFixCurDir(), files,
                                     total, nullptr, nullptr, 0);
  EXPECT_EQ(total, std::numeric_limits<std::int64_t>::max());
}

TEST_F(AceDownloadTest, NothingSelectedCompletesAtOnceWithoutARequest) {
  Entry("a", "other", 100, kRemote);
  auto job = Job({"none"});
  job->Begin();
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_FALSE(job->isDownLoading());
  clock_->Advance(100);
  job->Tick();
  TickFrames(3);
  EXPECT_TRUE(server_.requests().empty());
  EXPECT_EQ(completions_.size(), 1u);
}

// The game's own group downloads follow the rule for remote roots: the loopback root is plain
// http, which this build takes with one warning per start, however many jobs use it.
TEST_F(AceDownloadTest, APlainHttpRootIsUsedWithOneWarningPerStart) {
  Entry("a", "g", 100, kRemote);
  Entry("b", "h", 200, kRemote);
  qmtest::LogCapture log;
  auto first = Job({"g"});
  first->Begin();
  TickUntil([&] { return completions_.size() == 1; }, [&] { first->Tick(); });
  auto second = Job({"h"});
  second->Begin();
  TickUntil([&] { return completions_.size() == 2; }, [&] { second->Tick(); });
  EXPECT_EQ(completions_, (std::vector<bool>{true, true}));
  auto warnings = log.messages(engine::LogType::Warning);
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_NE(warnings[0].find(AceHotFixResManager::OssHotRootUrl + " is plain http"),
            std::string::npos)
      << warnings[0];
}

TEST_F(AceDownloadTest, SecondFileFailingEveryAttemptIsFetchedByRetry) {
  auto first = Entry("first", "g", 1000, kPackage);
  auto second = Entry("second", "g", 2000, kRemote);
  auto third = Entry("third", "g", 3000, kRemote);
  server_.Misbehave(RemotePath(second->md5), {.fault = Fault::ServerError, .times = 2});
  auto job = Job({"g"}, 2);
  job->Begin();
  job->Begin();  // running: no effect
  TickUntil([&] { return !completions_.empty(); }, [&] { job->Tick(); });
  EXPECT_EQ(completions_, std::vector<bool>{false});
  EXPECT_EQ(files_, (std::vector<std::int64_t>{1000, 3000}));
  EXPECT_EQ(job->DownLoadLength(), 4000);
  EXPECT_EQ(server_.RequestCount(RemotePath(second->md5)), 2);
  EXPECT_EQ(AceHotFixResManager::AbHotFixInfos, std::vector<Ref>{second});

  job->Retry();
  EXPECT_EQ(job->hotAbs(), std::vector<Ref>{second});
  TickUntil([&] { return completions_.size() == 2; }, [&] { job->Tick(); });
  EXPECT_EQ(completions_.back(), true);
  EXPECT_EQ(job->DownLoadLength(), job->TotalLength());
  EXPECT_EQ(qmtest::ReadFileBytes(LocalFile(second->md5)), contents_["second"]);
}

class StallTest : public AceDownloadTest {
 protected:
  // Starts a job whose only file stalls after `after` bytes, and ticks until they arrived.
  void StartStalled(std::size_t after) {
    entry_ = Entry("slow", "g", 500000, kRemote);
    server_.Misbehave(RemotePath(entry_->md5),
                      {.fault = Fault::Stall, .afterBytes = after, .times = 1});
    job_ = Job({"g"});
    job_->Begin();
    TickUntil([&] {
      job_->Tick();
      return job_->curRequest() && job_->curRequest()->downloadedBytes() == after;
    });
    job_->Tick();  // the watch has seen the last change
  }
  Ref entry_;
  std::unique_ptr<AceDownload> job_;
};

TEST_F(StallTest, TwentySecondsIsNoStallMoreIsAndRetryResumes) {
  StartStalled(20000);
  clock_->Advance(20);
  TickFrames(1);
  job_->Tick();
  EXPECT_TRUE(completions_.empty());
  EXPECT_TRUE(job_->isDownLoading());
  clock_->Advance(0.01);
  TickFrames(1);
  job_->Tick();
  EXPECT_EQ(completions_, std::vector<bool>{false});
  EXPECT_FALSE(job_->isDownLoading());
  EXPECT_FALSE(job_->curRequest());
  // The stalled file is no longer in flight and is fetched again by a Retry at once.
  EXPECT_TRUE(job_->curDownload().empty());
  job_->Retry();
  TickUntil([&] { return completions_.size() == 2; }, [&] { job_->Tick(); });
  EXPECT_EQ(completions_.back(), true);
  EXPECT_EQ(qmtest::ReadFileBytes(LocalFile(entry_->md5)), contents_["slow"]);
}

TEST_F(StallTest, DisposeIgnoresLateResultsAndLaterCalls) {
  StartStalled(1000);
  job_->Dispose();
  TickFrames(20);
  job_->Begin();
  job_->Retry();
  clock_->Advance(60);
  job_->Tick();
  TickFrames(5);
  EXPECT_TRUE(completions_.empty());
  EXPECT_TRUE(files_.empty());
  EXPECT_EQ(job_->DownLoadLength(), 0);
  EXPECT_EQ(server_.RequestCount(RemotePath(entry_->md5)), 1);
}

TEST_F(AceDownloadTest, WatchFollowsTheRepeatAttemptWhileItReceives) {
  // Not in the package: the package copy fails at once and a slow remote attempt follows.
  auto entry = Entry("drip", "g", 60000, kRemote);
  server_.Misbehave(
      RemotePath(entry->md5),
      {.fault = Fault::Drip, .dripBytes = 4000, .dripPause = std::chrono::milliseconds(20)});
  auto job = Job({"g"});
  job->Begin();
  std::uint64_t seen = 0;
  // Engine time moves 15 s at every frame in which bytes arrived: far beyond 20 s in all.
  TickUntil([&] { return !completions_.empty(); },
            [&] {
              job->Tick();
              auto request = job->curRequest();
              if (request && request->downloadedBytes() != seen) {
                seen = request->downloadedBytes();
                clock_->Advance(15);
              }
            });
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_GT(clock_->Now(), 100);
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix

namespace QuillmereMain::AceHotFix {
namespace {

// A remote attempt that the server holds before its first byte; once released, the chain's repeat
// lands the file on the transfer thread before any frame sees it, and only then does the stall
// watch fire. The job has reported false and the late success is still on its way.
class LateSuccessTest : public AceDownloadTest {
 protected:
  void StallUntilTheFileLandsUnseen() {
    server_.Misbehave(RemotePath(file_->md5), {.fault = Fault::Stall, .afterBytes = 0, .times = 1});
    job_.Begin();
    // The watch follows the remote attempt.
    TickUntil(
        [&] {
          return server_.RequestCount(RemotePath(file_->md5)) == 1 && job_.curRequest() &&
                 job_.curRequest()->url().rfind("http", 0) == 0;
        },
        [&] { job_.Tick(); });
    job_.Tick();
    clock_->Advance(21.0);
    player_->Tick();
    server_.ReleaseStalls();
    auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(file_->resPath) && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(std::filesystem::exists(file_->resPath));
    job_.Tick();  // the stall fires: no frame has seen the finished transfer
    ASSERT_EQ(outcomes_, std::vector<bool>{false});
  }

  void ExpectTheFileCountedOnceAndTheJobTrue() {
    EXPECT_EQ(outcomes_, (std::vector<bool>{false, true}));
    EXPECT_EQ(job_.DownLoadLength(), job_.TotalLength());
    EXPECT_EQ(job_.DownLoadLength(), file_->length);
    EXPECT_FALSE(IsMissing(file_));
  }

  Ref file_ = Entry("resources_raced", "g", 4000, kRemote);
  std::vector<bool> outcomes_;
  AceDownload job_{{"g"}, nullptr, [this](bool complete) { outcomes_.push_back(complete); }, 3};
};

// The late success arrives before Retry: it counts, so Retry finds nothing left and ends true at
// once.
TEST_F(LateSuccessTest, ASuccessThatFinishedBeforeTheStallAbortCountsAndRetryEndsTrue) {
  ASSERT_NO_FATAL_FAILURE(StallUntilTheFileLandsUnseen());
  TickUntil([&] { return job_.DownLoadLength() == file_->length; });
  EXPECT_EQ(outcomes_, std::vector<bool>{false});
  job_.Retry();
  ExpectTheFileCountedOnceAndTheJobTrue();
}

// Retry at once: the late success is reported while the retry's own attempt for the file still
// runs. The file counts once and the job ends true.
TEST_F(LateSuccessTest, ALateSuccessDuringTheRetrysAttemptForTheSameFileCountsOnce) {
  ASSERT_NO_FATAL_FAILURE(StallUntilTheFileLandsUnseen());
  // The retry's attempt trickles for about half a second, long after the late result is in.
  server_.Misbehave(
      RemotePath(file_->md5),
      {.fault = Fault::Drip, .dripBytes = 1000, .dripPause = std::chrono::milliseconds(120)});
  job_.Retry();
  TickUntil([&] { return job_.DownLoadLength() == file_->length; });
  EXPECT_EQ(outcomes_, std::vector<bool>{false}) << "the retry's attempt ended before the late one";
  TickUntil([&] { return outcomes_.size() == 2; });
  ExpectTheFileCountedOnceAndTheJobTrue();
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
