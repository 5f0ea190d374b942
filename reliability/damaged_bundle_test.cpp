// Bundles that arrive damaged never count: a remote root serving a truncated copy (with its own
// shorter length) and one with flipped bytes at the right length fails their attempts, nothing
// lands under their names, and a later run against a healthy root fetches them. A start whose
// current directory holds a truncated bundle removes it and lists it as missing again.
#include <gtest/gtest.h>

#include <fstream>

#include "engine/log.h"
#include "engine/web_request.h"
#include "hotfix/ace_download.h"
#include "testsupport/transfer_fixture.h"

namespace QuillmereMain::AceHotFix {
namespace {

namespace fs = std::filesystem;

class DamagedBundles : public TransferFixture {
 protected:
  // GoogleTest builds a new fixture object for each test, so the download manager is initialised
  // anew before each one.
  DamagedBundles() { AceHotFixDownloadManager::Init(); }

  // `outcome` must be the variable that the job's callback sets, and it must be empty before each
  // run; an old value would end the ticking at once and be returned. Ticking that ends without an
  // outcome counts as failure.
  bool RunJob(AceDownload& job, std::optional<bool>& outcome) {
    TickUntil([&] { return outcome.has_value(); }, [&] { job.Tick(); });
    return outcome.value_or(false);
  }
  // The name comes from the registered md5, so a damaged copy written here is served under the
  // name of the intact bundle.
  fs::path RemoteFile(const Ref& info) const { return dir_ / "remote" / FileName(info->md5); }
};

TEST_F(DamagedBundles, FailTheirAttemptsNeverLandAndARunAgainstAHealthyRootFetchesThem) {
  auto good = Entry("resources_good", "g", 200000, kRemote);
  auto truncated = Entry("resources_truncated", "g", 200000, kRemote);
  auto flipped = Entry("resources_flipped", "g", 200000, kRemote);
  auto shortCopy = contents_["resources_truncated"];
  // The server announces 150000 bytes and delivers them all, so the transfer itself looks
  // complete. Only the registered size of 200000 shows that something is lacking.
  shortCopy.resize(150000);
  qmtest::WriteFileBytes(RemoteFile(truncated), shortCopy);
  auto flippedCopy = contents_["resources_flipped"];
  // One flipped bit leaves the length right, so a comparison of sizes cannot find it and the
  // content digest has to.
  flippedCopy[1234] ^= 0x40;
  qmtest::WriteFileBytes(RemoteFile(flipped), flippedCopy);

  std::optional<bool> outcome;
  AceDownload job(
      {"g"}, nullptr, [&](bool complete) { outcome = complete; }, 3);
  job.Begin();
  // The job as a whole fails although the good bundle arrives; the next check shows that the
  // damaged ones did not hold it back.
  EXPECT_FALSE(RunJob(job, outcome));
  EXPECT_EQ(qmtest::ReadFileBytes(good->resPath), contents_["resources_good"]);
  for (const auto& damaged : {truncated, flipped}) {
    EXPECT_FALSE(fs::exists(damaged->resPath)) << damaged->name;
    EXPECT_TRUE(IsMissing(damaged)) << damaged->name;
    // Every remote attempt fetched it and refused it.
    EXPECT_EQ(server_.RequestCount(RemotePath(damaged->md5)), 3) << damaged->name;
  }
  // Bytes of refused files do not count as downloaded, however many of them were received.
  EXPECT_EQ(job.DownLoadLength(), good->length);
  // Only whole files are left in the directory.
  for (const auto& entry : fs::directory_iterator(AceHotFixResManager::HotFixCurDir())) {
    // Any other name fails, so this also catches temporaries of the refused attempts, which the
    // checks on `resPath` would miss.
    EXPECT_EQ(entry.path().filename(), FileName(good->md5));
  }

  qmtest::WriteFileBytes(RemoteFile(truncated), contents_["resources_truncated"]);
  qmtest::WriteFileBytes(RemoteFile(flipped), contents_["resources_flipped"]);
  // The callback still refers to this variable, and RunJob would take the first run's false for
  // the answer if it were not cleared before Retry.
  outcome.reset();
  job.Retry();
  EXPECT_TRUE(RunJob(job, outcome));
  EXPECT_EQ(qmtest::ReadFileBytes(truncated->resPath), contents_["resources_truncated"]);
  EXPECT_EQ(qmtest::ReadFileBytes(flipped->resPath), contents_["resources_flipped"]);
}

// Makes the requests directly, without a job, to see the error text of a single attempt. The same
// address first serves a short copy and then one of full length with a flipped bit.
TEST_F(DamagedBundles, TheAttemptsErrorNamesTheFileAndWhatDiffered) {
  auto truncated = Entry("resources_truncated", "g", 5000, kRemote);
  auto shortCopy = contents_["resources_truncated"];
  shortCopy.resize(4000);
  qmtest::WriteFileBytes(RemoteFile(truncated), shortCopy);
  auto request = engine::WebRequest::Get(server_.url() + RemotePath(truncated->md5));
  request->SetDestination(truncated->resPath);
  request->ExpectContent({.size = 5000, .digest = truncated->xxh128});
  request->SendWebRequest();
  TickUntil([&] { return request->IsDone(); });
  EXPECT_EQ(request->result(), engine::WebRequestResult::DataProcessingError);
  // The short copy differs in both size and digest, and the size is what gets reported.
  EXPECT_EQ(request->error(), FileName(truncated->md5) + ": expected 5000 bytes, received 4000");
  EXPECT_FALSE(fs::exists(truncated->resPath));

  auto flipped = contents_["resources_truncated"];
  // The copy has its full 5000 bytes again, so the size passes and the error must name both
  // digests, the received one being that of the bytes served.
  flipped[10] ^= 1;
  qmtest::WriteFileBytes(RemoteFile(truncated), flipped);
  auto again = engine::WebRequest::Get(server_.url() + RemotePath(truncated->md5));
  again->SetDestination(truncated->resPath);
  again->ExpectContent({.size = 5000, .digest = truncated->xxh128});
  again->SendWebRequest();
  TickUntil([&] { return again->IsDone(); });
  EXPECT_EQ(again->error(), FileName(truncated->md5) + ": expected content digest " +
                                truncated->xxh128 + ", received " +
                                engine::ContentDigest::Of(flipped));
  EXPECT_FALSE(fs::exists(truncated->resPath));
}

TEST_F(DamagedBundles, AStartRemovesATruncatedBundleOfTheCurrentDirectoryAndItIsFetchedAgain) {
  const std::string cur = AceHotFixResManager::HotFixCurDir();
  auto bytes = qmtest::PatternBytes(30000, 5);
  AceAbCfg cfg;
  cfg.hotVersion = 2;
  AceAbGroup group{.name = "g"};
  // The md5 here is just the word "level" and serves to form the file name. The size and xxh128
  // are the true values of `bytes`, which is what lets the truncated file be told from the whole
  // one.
  group.reses.push_back({.name = "resources_level",
                         .md5 = "level",
                         .size = static_cast<std::int64_t>(bytes.size()),
                         .xxh128 = engine::ContentDigest::Of(bytes)});
  cfg.groups.push_back(group);
  // The temporary stream is closed at the end of this statement, so the catalogue is fully written
  // before RefreshAbCfg reads the directory.
  std::ofstream(fs::path(cur) / AceHotFixResManager::HotCfgFile()) << cfg.ToFileText();
  qmtest::WriteFileBytes(dir_ / "remote" / FileName("level"), bytes);
  fs::path local = fs::path(cur) / FileName("level");
  qmtest::WriteFileBytes(local, std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + 1000));

  std::int32_t version = 0;
  AceHotFixResManager::RefreshAbCfg(version, cur);
  // The bundle must be listed as missing although a file of its name, holding 1000 of the 30000
  // bytes, was there. The job below depends on this entry, so the test stops here without it.
  ASSERT_EQ(AceHotFixResManager::AbHotFixInfos.size(), 1u);
  EXPECT_FALSE(fs::exists(local));
  std::optional<bool> outcome;
  AceDownload job(
      {"g"}, nullptr, [&](bool complete) { outcome = complete; }, 3);
  job.Begin();
  EXPECT_TRUE(RunJob(job, outcome));
  EXPECT_EQ(qmtest::ReadFileBytes(local), bytes);
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
