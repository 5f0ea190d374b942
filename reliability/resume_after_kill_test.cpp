// Kills a group download with SIGKILL about half-way through a large bundle file. The next start
// asks the server only for the rest, under the validator of the first answer, and the file lands
// whole and verified; kept bytes that were changed on disk in between are caught by the file's
// SHA-256 and the file is fetched again whole, never landed.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "engine/kept_partial.h"
#include "reliability/launch_fixture.h"
#include "testsupport/http_server.h"

namespace {

using namespace std::chrono_literals;
using qmtest::ChildProcess;
using qmtest::HttpServer;

// Large enough that a kill half-way comes well after the partial got its record.
constexpr std::size_t kBundleBytes = 3 * 1024 * 1024;

class ResumeAfterKill : public ::testing::Test {
 protected:
  ResumeAfterKill() {
    auto source = qmtest::ProbeSource({.remoteBundles = 1, .bundleBytes = kBundleBytes});
    built_ = fixture_.WritePackage(source);
    fixture_.WriteDirectory(source, fixture_.root() / "remote");
    server_.ServeFolder(fixture_.root() / "remote");
    for (const auto& bundle : built_.bundles) {
      if (bundle.group == "extra") bundle_ = bundle;
    }
    destination_ = fixture_.curDir() / bundle_.fileName;
  }

  std::unique_ptr<ChildProcess> Driver() {
    return std::make_unique<ChildProcess>(std::vector<std::string>{
        qmtest::BuildProgram("qm_crash_driver").string(), "download",
        fixture_.packageDir().string(), fixture_.dataDir().string(), server_.url(), "extra"});
  }

  std::uint64_t Kept() const {
    std::error_code error;
    auto size = std::filesystem::file_size(engine::KeptPartialPath(destination_), error);
    return error ? 0 : size;
  }

  // Runs a download whose only answer drips slowly, and kills it once about half of the bundle
  // is on disk; answers how much was kept.
  std::uint64_t KillHalfWay() {
    server_.Misbehave(
        "/" + bundle_.fileName,
        {.fault = HttpServer::Fault::Drip, .dripBytes = 16 * 1024, .dripPause = 5ms, .times = 1});
    auto process = Driver();
    EXPECT_TRUE(process->WaitForLine(qmtest::IsEntryLine, 30s)) << process->output();
    auto limit = std::chrono::steady_clock::now() + 30s;
    while (Kept() < bundle_.bytes.size() / 2 && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(1ms);
    }
    process->Kill();
    EXPECT_FALSE(std::filesystem::exists(destination_));
    return Kept();
  }

  // Runs the next start's download to its end; false when it did not complete.
  bool DownloadToTheEnd() {
    auto process = Driver();
    bool ended = process->WaitForLine(
        [](const std::string& line) { return line.rfind("crash driver: download", 0) == 0; }, 60s);
    auto status = process->Wait(10s);
    EXPECT_TRUE(ended) << process->output();
    EXPECT_EQ(status, 0) << process->output();
    return ended && status == 0;
  }

  std::vector<HttpServer::Seen> BundleRequests() const {
    std::vector<HttpServer::Seen> seen;
    for (const auto& request : server_.requests()) {
      if (request.path == "/" + bundle_.fileName) seen.push_back(request);
    }
    return seen;
  }

  void ExpectLandedWhole() {
    EXPECT_EQ(qmtest::ReadFileBytes(destination_), bundle_.bytes);
    auto check = qmtest::CheckDirectory(fixture_.curDir(), built_);
    EXPECT_TRUE(check.damaged.empty()) << ::testing::PrintToString(check.damaged);
    EXPECT_EQ(check.leftovers, 0);
  }

  qmtest::PackageFixture fixture_;
  qm::pack::BuiltPackage built_;
  HttpServer server_;
  qm::pack::BuiltBundle bundle_;
  std::filesystem::path destination_;
};

TEST_F(ResumeAfterKill, TheNextStartAsksForTheRestFromTheKeptOffsetAndLandsTheFileWhole) {
  ASSERT_GE(bundle_.bytes.size(), kBundleBytes);
  std::uint64_t kept = KillHalfWay();
  ASSERT_GE(kept, bundle_.bytes.size() / 2);
  ASSERT_LT(kept, bundle_.bytes.size());
  auto record = engine::ReadKeptPartialRecord(destination_);
  ASSERT_TRUE(record) << "the partial is kept with a record of what it is for";
  EXPECT_EQ(record->url, server_.url() + "/" + bundle_.fileName);
  EXPECT_EQ(record->size, bundle_.bytes.size());

  ASSERT_TRUE(DownloadToTheEnd());
  auto seen = BundleRequests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].range, "");
  EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(seen[1].ifRange, record->validator);
  ExpectLandedWhole();
  std::cout << "killed at " << kept << " of " << bundle_.bytes.size()
            << " bytes; the next start asked for " << seen[1].range << "\n";
}

TEST_F(ResumeAfterKill, KeptBytesChangedOnDiskAreCaughtAndTheFileIsFetchedAgainWhole) {
  std::uint64_t kept = KillHalfWay();
  ASSERT_GE(kept, bundle_.bytes.size() / 2);
  {
    std::fstream partial(engine::KeptPartialPath(destination_),
                         std::ios::binary | std::ios::in | std::ios::out);
    partial.seekp(4096);
    partial.put(static_cast<char>(bundle_.bytes[4096] ^ 0x5a));
  }
  ASSERT_TRUE(DownloadToTheEnd());
  auto seen = BundleRequests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].range, "bytes=" + std::to_string(kept) + "-");
  EXPECT_EQ(seen[2].range, "") << "after the digest refused the resumed file, it comes whole";
  ExpectLandedWhole();
}

}  // namespace
