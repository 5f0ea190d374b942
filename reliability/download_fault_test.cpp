// A group download against a loopback server that resets connections mid-body, stalls or
// truncates, and into a hot-fix directory that fills up, turns read-only or fails writes (through
// mounts where root may make them, and through the player's file back end everywhere): each
// failure is a clear error with its repeats (one package attempt, then three remote ones), and no
// partial file is ever left under a bundle's name.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

#include "engine/log.h"
#include "engine/web_request.h"
#include "hotfix/ace_download.h"
#include "testsupport/transfer_fixture.h"

namespace QuillmereMain::AceHotFix {
namespace {

using Fault = qmtest::HttpServer::Fault;
using Behaviour = qmtest::HttpServer::Behaviour;

class GroupFaults : public TransferFixture {
 protected:
  GroupFaults() { AceHotFixDownloadManager::Init(); }

  // Runs a job over `group` to its end; the outcome it reported.
  bool RunJob(const std::string& group) {
    std::optional<bool> outcome;
    AceDownload job(
        {group}, nullptr, [&](bool complete) { outcome = complete; }, 3);
    job.Begin();
    TickUntil([&] { return outcome.has_value(); }, [&] { job.Tick(); });
    return outcome.value_or(false);
  }

  // Every file in the current hot-fix directory: names of finished files only, each whole.
  void ExpectOnlyWholeFiles() {
    for (const auto& entry :
         std::filesystem::directory_iterator(AceHotFixResManager::HotFixCurDir())) {
      std::string name = entry.path().filename().string();
      bool known = false;
      for (const auto& info : AceHotFixResManager::AbPathInfos) {
        if (FileName(info->md5) != name) continue;
        known = true;
        EXPECT_EQ(qmtest::ReadFileBytes(entry.path()), contents_[info->name]) << name;
      }
      EXPECT_TRUE(known) << "a file that is no finished bundle: " << name;
    }
  }
};

struct FaultCase {
  const char* name;
  Behaviour behaviour;
  bool ranges;   // the server names a validator and accepts ranges, so repeats resume
  bool arrives;  // after the package attempt and the three remote ones
  int requests;
};

// gtest prints a parameter through this instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* out) {
  *out << c.name;
}

class ServerFaults : public GroupFaults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ServerFaults, FollowTheRepeatsAndLeaveNoPartialFile) {
  const FaultCase& c = GetParam();
  server_.SendValidators(c.ranges);
  auto good = Entry("resources_good", "g", 300000, kRemote);
  auto faulty = Entry("resources_faulty", "g", 300000, kRemote);
  server_.Misbehave(RemotePath(faulty->md5), c.behaviour);
  bool complete = RunJob("g");
  EXPECT_EQ(complete, c.arrives);
  EXPECT_EQ(server_.RequestCount(RemotePath(faulty->md5)), c.requests);
  EXPECT_EQ(std::filesystem::exists(faulty->resPath), c.arrives);
  EXPECT_EQ(IsMissing(faulty), !c.arrives);
  EXPECT_TRUE(std::filesystem::exists(good->resPath));
  ExpectOnlyWholeFiles();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerFaults,
    ::testing::Values(
        // Each reset answer still moves the file on: the repeats resume where the last one broke.
        FaultCase{"ResetMidBodyTwiceThenServed",
                  {.fault = Fault::Drop, .afterBytes = 100000, .times = 2},
                  true,
                  true,
                  3},
        FaultCase{"ResetMidBodyEveryTimeResumesToTheEnd",
                  {.fault = Fault::Drop, .afterBytes = 150000},
                  true,
                  true,
                  2},
        FaultCase{"TruncatedByOneByteResumesTheLastByte",
                  {.fault = Fault::Drop, .afterBytes = 299999},
                  true,
                  true,
                  2},
        // Without ranges every repeat starts over and meets the same fault.
        FaultCase{"ResetMidBodyEveryTimeWithoutRanges",
                  {.fault = Fault::Drop, .afterBytes = 150000},
                  false,
                  false,
                  3},
        FaultCase{"TruncatedByOneByteWithoutRanges",
                  {.fault = Fault::Drop, .afterBytes = 299999},
                  false,
                  false,
                  3},
        FaultCase{"ResetBeforeTheBody", {.fault = Fault::Drop, .afterBytes = 0}, true, false, 3},
        FaultCase{
            "ServerErrorOnceThenServed", {.fault = Fault::ServerError, .times = 1}, true, true, 2},
        FaultCase{"NotFound", {.fault = Fault::NotFound}, true, false, 3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(GroupFaults, AStallingServerEndsTheJobAfterTwentySecondsAndRetryFinishesIt) {
  auto stalled = Entry("resources_stalled", "g", 400000, kRemote);
  server_.Misbehave(RemotePath(stalled->md5),
                    {.fault = Fault::Stall, .afterBytes = 120000, .times = 1});
  std::optional<bool> outcome;
  AceDownload job(
      {"g"}, nullptr, [&](bool complete) { outcome = complete; }, 3);
  job.Begin();
  // Wait until the stalled body has delivered its first bytes, then let engine time run out.
  TickUntil([&] { return job.curRequest() && job.curRequest()->downloadedBytes() >= 120000; },
            [&] { job.Tick(); });
  for (int second = 0; second <= 21 && !outcome; ++second) {
    clock_->Advance(1.0);
    player_->Tick();
    job.Tick();
  }
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(*outcome);
  EXPECT_FALSE(std::filesystem::exists(stalled->resPath));
  server_.ReleaseStalls();
  outcome.reset();
  job.Retry();
  TickUntil([&] { return outcome.has_value(); }, [&] { job.Tick(); });
  EXPECT_TRUE(*outcome);
  // The stalled attempt's lane removes its partial file when it takes the abort, which on a
  // loaded machine can come after the retry has finished on another lane.
  TickUntil([&] {
    for (const auto& entry :
         std::filesystem::directory_iterator(AceHotFixResManager::HotFixCurDir())) {
      if (entry.path().filename().string().find(".part-") != std::string::npos) return false;
    }
    return true;
  });
  ExpectOnlyWholeFiles();
  EXPECT_FALSE(IsMissing(stalled));
}

// A full or read-only current hot-fix directory, made either by file systems mounted over it
// (root only; skipped otherwise) or by the player's fault-injecting file back end (always).
class DiskFault {
 public:
  virtual ~DiskFault() = default;
  virtual std::string unavailable() const { return {}; }
  // The directory holds at most `bytes`; called again, it grows and keeps its files.
  virtual void LimitSpace(const std::string& dir, std::uint64_t bytes) = 0;
  virtual void MakeReadOnly(const std::string& dir) = 0;
  virtual bool ok() const { return true; }
  virtual std::string error() const { return {}; }
};

class MountedDirectory : public DiskFault {
 public:
  std::string unavailable() const override {
    return ::geteuid() == 0 ? std::string() : "mounting a file system needs root";
  }
  void LimitSpace(const std::string& dir, std::uint64_t bytes) override {
    std::string size = "size=" + std::to_string(bytes);
    if (std::find(mounted_.begin(), mounted_.end(), dir) == mounted_.end()) {
      Check(::mount("tmpfs", dir.c_str(), "tmpfs", 0, size.c_str()), dir);
    } else if (::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT, size.c_str()) != 0) {
      error_ = "resize " + dir + ": " + std::strerror(errno);
    }
  }
  // The directory itself again, read-only.
  void MakeReadOnly(const std::string& dir) override {
    Check(::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr), dir);
    Check(::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr), dir);
  }
  ~MountedDirectory() override {
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it)
      ::umount2(it->c_str(), MNT_DETACH);
  }
  bool ok() const override { return error_.empty(); }
  std::string error() const override { return error_; }

 private:
  void Check(int result, const std::string& dir) {
    if (result == 0) {
      mounted_.push_back(dir);
    } else if (error_.empty()) {
      error_ = "mount over " + dir + ": " + std::strerror(errno);
    }
  }
  std::vector<std::string> mounted_;
  std::string error_;
};

class BackendFault : public DiskFault {
 public:
  explicit BackendFault(qmtest::FaultFileBackend& files) : files_(files) {}
  void LimitSpace(const std::string& dir, std::uint64_t bytes) override {
    files_.LimitSpace(dir, bytes);
  }
  void MakeReadOnly(const std::string& dir) override { files_.MakeReadOnly(dir); }

 private:
  qmtest::FaultFileBackend& files_;
};

class DiskFaults : public GroupFaults, public ::testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "Mounted") {
      fault_ = std::make_unique<MountedDirectory>();
    } else {
      fault_ = std::make_unique<BackendFault>(*files_);
    }
    if (!fault_->unavailable().empty()) GTEST_SKIP() << fault_->unavailable();
  }
  std::unique_ptr<DiskFault> fault_;
};

TEST_P(DiskFaults, AFullDiskFailsTheFileThatDoesNotFitAndRetryFetchesItOnceThereIsRoom) {
  std::string cur = AceHotFixResManager::HotFixCurDir();
  fault_->LimitSpace(cur, 700 * 1024);
  if (!fault_->ok()) GTEST_SKIP() << fault_->error();
  auto first = Entry("resources_first", "g", 300000, kRemote);
  auto second = Entry("resources_second", "g", 300000, kRemote);
  auto third = Entry("resources_third", "g", 300000, kRemote);
  std::optional<bool> outcome;
  AceDownload job(
      {"g"}, nullptr, [&](bool complete) { outcome = complete; }, 3);
  job.Begin();
  TickUntil([&] { return outcome.has_value(); }, [&] { job.Tick(); });
  EXPECT_FALSE(*outcome);
  EXPECT_TRUE(std::filesystem::exists(first->resPath));
  EXPECT_TRUE(std::filesystem::exists(second->resPath));
  EXPECT_FALSE(std::filesystem::exists(third->resPath));
  EXPECT_TRUE(IsMissing(third));
  // Three remote attempts, each refused by the full disk, after the package attempt.
  EXPECT_EQ(server_.RequestCount(RemotePath(third->md5)), 3);
  ExpectOnlyWholeFiles();

  fault_->LimitSpace(cur, 2 * 1024 * 1024);
  ASSERT_TRUE(fault_->ok()) << fault_->error();
  outcome.reset();
  job.Retry();
  TickUntil([&] { return outcome.has_value(); }, [&] { job.Tick(); });
  EXPECT_TRUE(*outcome);  // the retry fetched the one missing file and every byte has arrived
  EXPECT_EQ(server_.RequestCount(RemotePath(first->md5)), 1);
  EXPECT_FALSE(IsMissing(third));
  ExpectOnlyWholeFiles();
}

TEST_P(DiskFaults, AReadOnlyHotFixDirectoryFailsEveryAttemptAndKeepsWhatItHeld) {
  auto kept = Entry("resources_kept", "g", 5000, kLocal);
  auto fresh = Entry("resources_fresh", "g", 200000, kRemote);
  fault_->MakeReadOnly(AceHotFixResManager::HotFixCurDir());
  if (!fault_->ok()) GTEST_SKIP() << fault_->error();
  std::optional<bool> outcome;
  std::vector<std::shared_ptr<engine::WebRequest>> attempts;
  AceDownload job(
      {"g"}, nullptr, [&](bool complete) { outcome = complete; }, 3);
  job.Begin();
  TickUntil([&] { return outcome.has_value(); },
            [&] {
              job.Tick();
              auto request = job.curRequest();
              if (request && std::find(attempts.begin(), attempts.end(), request) == attempts.end())
                attempts.push_back(request);
            });
  EXPECT_FALSE(*outcome);
  // Every remote attempt failed with an error that names the write it could not make.
  ASSERT_FALSE(attempts.empty());
  for (const auto& attempt : attempts) {
    EXPECT_FALSE(attempt->succeeded());
    if (attempt->url().find("file://") == 0) continue;
    EXPECT_NE(attempt->error().find("cannot write"), std::string::npos) << attempt->error();
  }
  std::cout << "read-only directory: " << attempts.back()->error() << "\n";
  EXPECT_EQ(server_.RequestCount(RemotePath(fresh->md5)), 3);
  EXPECT_FALSE(std::filesystem::exists(fresh->resPath));
  EXPECT_EQ(qmtest::ReadFileBytes(kept->resPath), contents_["resources_kept"]);
  ExpectOnlyWholeFiles();
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskFaults, ::testing::Values("Mounted", "FileBackend"),
                         [](const auto& info) { return info.param; });

struct WriteFaultCase {
  const char* name;
  std::function<void(qmtest::FaultFileBackend&, const std::string& dir)> inject;
};

void PrintTo(const WriteFaultCase& c, std::ostream* out) {
  *out << c.name;
}

class WriteFaults : public GroupFaults, public ::testing::WithParamInterface<WriteFaultCase> {};

// A write that fails part-way through a file: the attempt fails, nothing torn lands under the
// bundle's name, and the repeat fetches the whole file.
TEST_P(WriteFaults, FailTheAttemptAndTheRepeatLandsTheWholeFile) {
  auto bundle = Entry("resources_written", "g", 300000, kRemote);
  GetParam().inject(*files_, AceHotFixResManager::HotFixCurDir());
  EXPECT_TRUE(RunJob("g"));
  // The package attempt, the failed remote attempt and its repeat.
  EXPECT_EQ(server_.RequestCount(RemotePath(bundle->md5)), 2);
  EXPECT_FALSE(IsMissing(bundle));
  ExpectOnlyWholeFiles();
  EXPECT_EQ(files_->SafeWriteReport(bundle->resPath), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteFaults,
    ::testing::Values(WriteFaultCase{"ShortWriteMidBody",
                                     [](qmtest::FaultFileBackend& files, const std::string& dir) {
                                       files.FailWritesAfter(dir, 100000, 1);
                                     }},
                      WriteFaultCase{"ShortWriteAtTheFirstByte",
                                     [](qmtest::FaultFileBackend& files, const std::string& dir) {
                                       files.FailWritesAfter(dir, 0, 1);
                                     }},
                      WriteFaultCase{"SyncFailsBeforeTheRename",
                                     [](qmtest::FaultFileBackend& files, const std::string& dir) {
                                       files.FailSyncs(dir, 1);
                                     }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace QuillmereMain::AceHotFix
