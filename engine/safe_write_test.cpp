#include "engine/safe_write.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <thread>

#include "testsupport/fault_file_backend.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

class SafeWriteTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
  // Names come in directory order, which is unspecified, so callers compare only lists of one or
  // no entry.
  std::vector<fs::path> Files() const {
    std::vector<fs::path> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename());
    }
    return names;
  }

  qmtest::TempDir dir_;
  std::shared_ptr<qmtest::FaultFileBackend> files_ = std::make_shared<qmtest::FaultFileBackend>();
};

TEST_F(SafeWriteTest, AWriteThatFailsBeforeItsRenameLeavesTheOldFileAndNoTemporary) {
  fs::path file = dir_ / "res_cfg.txt";
  qmtest::WriteFileBytes(file, Bytes("old"));
  // Round 0 fails a sync and round 1 a write. The sync must be that of the temporary file, since
  // Commit swallows a failed directory sync and would not throw. The clean-up differs too: a
  // failed sync is handled inside Commit, while a failed Append never reaches Commit and leaves
  // the removal to the writer's destructor.
  for (int fault = 0; fault < 2; ++fault) {
    if (fault == 0) files_->FailSyncs(dir_.path(), 1);
    if (fault == 1) files_->FailWritesAfter(dir_.path(), 2, 1);
    EXPECT_THROW(SafeWriteFile(file, Bytes("new content"), files_), FileWriteError);
    EXPECT_EQ(qmtest::ReadFileBytes(file), Bytes("old"));
    EXPECT_EQ(Files(), std::vector<fs::path>{"res_cfg.txt"});
  }
  // The same backend is used again, so this also shows that a failed attempt does not hinder a
  // later one.
  SafeWriteFile(file, Bytes("new content"), files_);
  EXPECT_EQ(qmtest::ReadFileBytes(file), Bytes("new content"));
  EXPECT_EQ(files_->SafeWriteReport(file), "");
}

// The rename alone is no promise: until its directory is synced a power loss may bring back the
// old file, so a commit whose directory sync fails is a failure, with the new file whole in place.
TEST_F(SafeWriteTest, ACommitWhoseDirectorySyncFailsIsAFailure) {
  fs::path file = dir_ / "res_cfg.txt";
  qmtest::WriteFileBytes(file, Bytes("old"));
  files_->FailDirectorySyncs(dir_.path(), 1);
  EXPECT_THROW(SafeWriteFile(file, Bytes("new content"), files_), FileWriteError);
  EXPECT_EQ(qmtest::ReadFileBytes(file), Bytes("new content"));
  EXPECT_EQ(Files(), std::vector<fs::path>{"res_cfg.txt"});
  EXPECT_NE(files_->SafeWriteReport(file), "");
  SafeWriteFile(file, Bytes("newer"), files_);
  EXPECT_EQ(files_->SafeWriteReport(file), "");
}

TEST_F(SafeWriteTest, AWriterDroppedWithoutCommitLeavesNothing) {
  fs::path file = dir_ / "a.ab";
  {
    SafeFileWriter writer(file, files_);
    writer.Append(Bytes("half"));
  }
  EXPECT_TRUE(Files().empty());
}

TEST_F(SafeWriteTest, AContinuedTemporaryCountsItsKeptBytesInSizeAndDigest) {
  fs::path file = dir_ / "a.ab";
  fs::path temporary;
  {
    SafeFileWriter first(file, files_);
    first.Append(Bytes("hello "));
    temporary = first.temporary();
    // Without Keep, the destructor at the end of this block would remove the temporary file and
    // leave nothing to continue.
    first.Keep();
  }
  EXPECT_TRUE(fs::exists(temporary));
  // The constructor reads the 6 kept bytes into size and digest before it opens the file for
  // appending; the 5 bytes of "world" then make 11.
  SafeFileWriter rest(file, temporary, true, files_);
  rest.Append(Bytes("world"));
  EXPECT_EQ(rest.size(), 11u);
  EXPECT_EQ(rest.digest().HexText(), ContentDigest::Of(Bytes("hello world")));
  rest.Commit();
  EXPECT_EQ(qmtest::ReadFileBytes(file), Bytes("hello world"));
  EXPECT_FALSE(fs::exists(temporary));
}

TEST_F(SafeWriteTest, ReadWholeFileReadsEveryByteAndThrowsForAMissingFile) {
  auto bytes = qmtest::PatternBytes(3 << 20, 7);
  qmtest::WriteFileBytes(dir_ / "big", bytes);
  qmtest::WriteFileBytes(dir_ / "empty", {});
  EXPECT_EQ(ReadWholeFile(dir_ / "big"), bytes);
  EXPECT_TRUE(ReadWholeFile(dir_ / "empty").empty());
  // The reader reserves size plus spare before it fills the buffer, so the room remains behind the
  // content.
  EXPECT_GE(ReadWholeFile(dir_ / "big", 64).capacity(), bytes.size() + 64);
  EXPECT_THROW(ReadWholeFile(dir_ / "missing"), fs::filesystem_error);
  // A directory can be opened for reading; it is the check of the open file that throws
  // NotARegularFile, which derives from filesystem_error.
  EXPECT_THROW(ReadWholeFile(dir_.path()), fs::filesystem_error);
}

TEST_F(SafeWriteTest, ReadWholeFileKeepsWhatIsReadBeyondTheSizeTheFileHadWhenItWasOpened) {
  // A kernel-made file reports size 0 and still has content: the same path as a file that grew
  // after it was opened, without a race.
  auto status = ReadWholeFile("/proc/self/status");
  std::string text(status.begin(), status.end());
  EXPECT_NE(text.find("Pid:"), std::string::npos) << text.size() << " bytes";
}

TEST_F(SafeWriteTest, DeferredCommitsNameTheirFilesAtOnceAndOneBarrierSyncsTheirDirectoryOnce) {
  // Counts over the backend's whole life, so the numbers expected below are running totals: 0, 1,
  // 1 and 2.
  auto syncs = [&] {
    auto calls = files_->calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const auto& call) { return call.op == "syncdir"; });
  };
  for (const char* name : {"a.ab", "b.ab"}) {
    SafeFileWriter writer(dir_ / name, files_);
    writer.Append(Bytes(name));
    writer.Commit(DirectorySync::Deferred);
    EXPECT_EQ(qmtest::ReadFileBytes(dir_ / name), Bytes(name));
  }
  EXPECT_EQ(syncs(), 0);
  EXPECT_NE(files_->SafeWriteReport(dir_ / "a.ab"), "");
  // Both commits noted the same backend and directory, giving one entry with two renames, and a
  // single sync covers both.
  SyncRenamedDirectories();
  EXPECT_EQ(syncs(), 1);
  EXPECT_EQ(files_->SafeWriteReport(dir_ / "a.ab"), "");
  EXPECT_EQ(files_->SafeWriteReport(dir_ / "b.ab"), "");
  // Nothing renamed since: nothing to sync.
  SyncRenamedDirectories();
  EXPECT_EQ(syncs(), 1);
  // A commit that is not deferred syncs its directory itself.
  SafeWriteFile(dir_ / "res_cfg.txt", Bytes("cfg"), files_);
  EXPECT_EQ(syncs(), 2);
}

// A barrier whose directory sync fails fails, and the next one syncs that directory again; once
// the directory is gone there is no name left to keep, and barriers succeed again.
TEST_F(SafeWriteTest, AFailedBarrierIsRepeatedByTheNextUntilItsDirectoryIsGone) {
  auto syncs = [&] {
    auto calls = files_->calls();
    return std::count_if(calls.begin(), calls.end(),
                         [](const auto& call) { return call.op == "syncdir"; });
  };
  fs::path sub = dir_ / "sub";
  fs::create_directory(sub);
  for (fs::path dir : {dir_.path(), sub}) {
    SafeFileWriter writer(dir / "a.ab", files_);
    writer.Append(Bytes("a"));
    writer.Commit(DirectorySync::Deferred);
  }
  files_->FailDirectorySyncs(dir_.path(), 1);
  files_->FailDirectorySyncs(sub, 1);
  EXPECT_THROW(SyncRenamedDirectories(), FileWriteError);
  EXPECT_NE(files_->SafeWriteReport(dir_ / "a.ab"), "");
  SyncRenamedDirectories();
  EXPECT_EQ(files_->SafeWriteReport(dir_ / "a.ab"), "");
  EXPECT_EQ(syncs(), 2);
  {
    SafeFileWriter writer(sub / "b.ab", files_);
    writer.Append(Bytes("b"));
    writer.Commit(DirectorySync::Deferred);
  }
  files_->FailDirectorySyncs(sub, 1);
  EXPECT_THROW(SyncRenamedDirectories(), FileWriteError);
  fs::remove_all(sub);
  EXPECT_NO_THROW(SyncRenamedDirectories());
}

TEST_F(SafeWriteTest, EveryBarrierReturnsOnlyOnceASyncAfterItsCallersRenamesHasFinished) {
  // Threads commit and call the barrier at once, so that barriers meet syncs already under way:
  // a sync that began before a rename must not count for it.
  constexpr int kThreads = 6;
  // All 90 files go into one directory, so the threads compete for the same entry.
  constexpr int kFiles = 15;
  // Each thread writes its own slot, which needs no lock; the slots are checked after the join.
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFiles && failures[t].empty(); ++i) {
        fs::path file = dir_ / ("f" + std::to_string(t) + "-" + std::to_string(i));
        SafeFileWriter writer(file, files_);
        writer.Append(Bytes("x"));
        writer.Commit(DirectorySync::Deferred);
        SyncRenamedDirectories();
        // Asked straight after the barrier, so one that returned too early shows here. For
        // example, if a sync covering 7 renames is running when the 8th is noted, the waiting
        // caller finds 7 below 8 and syncs again.
        failures[t] = files_->SafeWriteReport(file);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

// A second name of a file lands as a write does, and a later write of either name replaces that
// name alone: the other keeps its bytes, as a repair of a shared file needs.
TEST_F(SafeWriteTest, ALinkIsASecondNameThatALaterWriteOfEitherNameNeverWritesThrough) {
  fs::path source = dir_ / "a.ab";
  fs::path destination = dir_ / "sub" / "a.ab";
  fs::create_directory(dir_ / "sub");
  qmtest::WriteFileBytes(source, Bytes("bundle"));
  qmtest::WriteFileBytes(destination, Bytes("older"));
  ASSERT_TRUE(SafeLinkFile(source, destination, files_));
  EXPECT_TRUE(fs::equivalent(source, destination));
  EXPECT_EQ(files_->SafeWriteReport(destination), "");
  // Linking again changes nothing and leaves no temporary name behind.
  ASSERT_TRUE(SafeLinkFile(source, destination, files_));
  EXPECT_EQ(fs::directory_iterator(dir_ / "sub")->path(), destination);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), fs::directory_iterator()), 1);

  SafeWriteFile(destination, Bytes("repaired"), files_);
  EXPECT_EQ(qmtest::ReadFileBytes(source), Bytes("bundle"));
  EXPECT_EQ(qmtest::ReadFileBytes(destination), Bytes("repaired"));
  fs::remove(destination);
  EXPECT_EQ(qmtest::ReadFileBytes(source), Bytes("bundle"));
}

// Where no link can be made the caller is told to copy and nothing changed; any other failure is
// a write error, as a copy's would be.
TEST_F(SafeWriteTest, ALinkThatTheFileSystemRefusesChangesNothingAndOtherFailuresThrow) {
  fs::path source = dir_ / "a.ab";
  fs::path destination = dir_ / "sub" / "a.ab";
  fs::create_directory(dir_ / "sub");
  qmtest::WriteFileBytes(source, Bytes("bundle"));
  qmtest::WriteFileBytes(destination, Bytes("older"));
  for (int refusal : {EXDEV, EPERM, EMLINK, ENOTSUP}) {
    SCOPED_TRACE(refusal);
    files_->RefuseLinks(dir_ / "sub", refusal);
    EXPECT_FALSE(SafeLinkFile(source, destination, files_));
    EXPECT_EQ(qmtest::ReadFileBytes(destination), Bytes("older"));
  }
  files_->Heal();
  for (int failure : {ENOSPC, EIO}) {
    files_->RefuseLinks(dir_ / "sub", failure);
    EXPECT_THROW(SafeLinkFile(source, destination, files_), FileWriteError) << failure;
  }
  files_->Heal();
  fs::create_symlink(source, dir_ / "link.ab");
  EXPECT_FALSE(SafeLinkFile(dir_ / "link.ab", destination, files_));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "sub"), fs::directory_iterator()), 1);
  EXPECT_EQ(qmtest::ReadFileBytes(destination), Bytes("older"));
}

TEST(ContentDigest, IsXxh3Of128BitsInHexAndTheSameInPieces) {
  std::vector<std::uint8_t> empty;
  // The published XXH3-128 digest of no bytes.
  EXPECT_EQ(ContentDigest::Of(empty), "99aa06d3014798d86001c324468d497f");
  auto bytes = qmtest::PatternBytes(100000, 3);
  ContentDigest pieces;
  // The pieces are 12345 and 87655 bytes, an uneven split that must not affect the digest.
  pieces.Update(std::span(bytes).first(12345));
  pieces.Update(std::span(bytes).subspan(12345));
  EXPECT_EQ(pieces.HexText(), ContentDigest::Of(bytes));
  // The digest in `pieces` has already taken in the old bytes, so flipping one bit changes only
  // the new computation.
  bytes[5000] ^= 1;
  EXPECT_NE(pieces.HexText(), ContentDigest::Of(bytes));
}

// A link or a foreign file planted under a temporary file's name is never written through: a
// fresh write replaces the name, a continued one is refused, and the link's target stays as it was.
TEST_F(SafeWriteTest, APlantedNameAtTheTemporaryFileIsNeverFollowed) {
  fs::path target = dir_ / "outside";
  std::ofstream(target) << "not ours";
  fs::path temporary = dir_ / "bundle.ab.part-1-0";
  fs::create_symlink(target, temporary);
  {
    SafeFileWriter writer(dir_ / "bundle.ab", temporary, false);
    writer.Append(Bytes("fresh"));
    writer.Commit();
  }
  EXPECT_EQ(ReadWholeFile(dir_ / "bundle.ab"), Bytes("fresh"));
  EXPECT_EQ(ReadWholeFile(target), Bytes("not ours"));

  fs::create_symlink(target, temporary);
  EXPECT_THROW(SafeFileWriter(dir_ / "bundle.ab", temporary, true), FileWriteError);
  EXPECT_EQ(ReadWholeFile(target), Bytes("not ours"));
  EXPECT_EQ(ReadWholeFile(dir_ / "bundle.ab"), Bytes("fresh"));
}

// A file planted in advance under the name the next temporary file takes, open to everyone, does
// not lend its permissions to a secret written through that name.
TEST_F(SafeWriteTest, AFilePlantedAtTheNextTemporaryNameDoesNotWidenASecretsPermissions) {
  fs::path destination = dir_ / "key.pem";
  std::string taken = TemporaryPathBeside(destination).string();
  std::size_t dash = taken.rfind('-');
  fs::path next =
      taken.substr(0, dash + 1) + std::to_string(std::stoul(taken.substr(dash + 1)) + 1);
  std::ofstream(next) << "planted";
  fs::permissions(next, fs::perms::all);
  const auto owner_only = fs::perms::owner_read | fs::perms::owner_write;
  SafeWriteFile(destination, Bytes("secret"), CurrentFileBackend(), owner_only);
  EXPECT_EQ(fs::status(destination).permissions(), owner_only);
  EXPECT_EQ(ReadWholeFile(destination), Bytes("secret"));
}

}  // namespace
}  // namespace engine
