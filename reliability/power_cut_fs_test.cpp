// The power-cut file system keeps exactly what a writer made durable: each case writes through
// the mount, cuts the power, and compares what the directory then holds.
#include "testsupport/power_cut_fs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using qmtest::PowerCutFs;

std::optional<std::string> Contents(const fs::path& path) {
  if (!fs::exists(path)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Put(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Opens `path` for writing (created when absent), writes `text` and returns the descriptor.
int WriteOpen(const fs::path& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  return fd;
}

void SyncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fsync(fd), 0);
  ::close(fd);
}

struct Case {
  const char* name;
  std::function<void(const fs::path& mount)> writes;
  std::map<std::string, std::optional<std::string>> after;  // name -> contents, nothing: absent
};

class PowerCutFsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!PowerCutFs::Available(&why)) GTEST_SKIP() << why;
  }
};

TEST_F(PowerCutFsTest, ACutKeepsWhatWasSyncedAndNothingElse) {
  const Case cases[] = {
      {"a new file synced with its directory survives",
       [](const fs::path& m) {
         int fd = WriteOpen(m / "new", "fresh");
         EXPECT_EQ(::fsync(fd), 0);
         ::close(fd);
         SyncDir(m);
       },
       {{"new", "fresh"}}},
      {"a new file synced without its directory is lost",
       [](const fs::path& m) {
         int fd = WriteOpen(m / "new", "fresh");
         EXPECT_EQ(::fsync(fd), 0);
         ::close(fd);
       },
       {{"new", std::nullopt}}},
      {"a new name made durable before its bytes is empty",
       [](const fs::path& m) {
         int fd = WriteOpen(m / "new", "fresh");
         ::close(fd);
         SyncDir(m);
       },
       {{"new", ""}}},
      {"an unsynced write to a durable file is lost",
       [](const fs::path& m) { ::close(WriteOpen(m / "old", "changed")); },
       {{"old", "before"}}},
      {"fdatasync makes the bytes durable",
       [](const fs::path& m) {
         int fd = WriteOpen(m / "old", "changed");
         EXPECT_EQ(::fdatasync(fd), 0);
         ::close(fd);
       },
       {{"old", "changed"}}},
      {"a rename that was never synced leaves the old file",
       [](const fs::path& m) {
         int fd = WriteOpen(m / "old.tmp", "replaced");
         EXPECT_EQ(::fsync(fd), 0);
         ::close(fd);
         fs::rename(m / "old.tmp", m / "old");
       },
       {{"old", "before"}, {"old.tmp", std::nullopt}}},
      {"a synced rename replaces the file",
       [](const fs::path& m) {
         int fd = WriteOpen(m / "old.tmp", "replaced");
         EXPECT_EQ(::fsync(fd), 0);
         ::close(fd);
         fs::rename(m / "old.tmp", m / "old");
         SyncDir(m);
       },
       {{"old", "replaced"}, {"old.tmp", std::nullopt}}},
      {"an unlink that was never synced keeps the file",
       [](const fs::path& m) { fs::remove(m / "old"); },
       {{"old", "before"}}},
      {"a file in a new directory needs both directories synced",
       [](const fs::path& m) {
         fs::create_directory(m / "sub");
         int fd = WriteOpen(m / "sub" / "f", "inner");
         EXPECT_EQ(::fsync(fd), 0);
         ::close(fd);
         SyncDir(m / "sub");
         SyncDir(m);
       },
       {{"sub/f", "inner"}}},
      {"a new directory synced only in its parent is empty",
       [](const fs::path& m) {
         fs::create_directory(m / "sub");
         int fd = WriteOpen(m / "sub" / "f", "inner");
         EXPECT_EQ(::fsync(fd), 0);
         ::close(fd);
         SyncDir(m);
       },
       {{"sub", ""}, {"sub/f", std::nullopt}}},
      // The kernel sends a FUSE file system nothing for these, so they must not count as syncs.
      {"syncfs and sync_file_range make nothing durable",
       [](const fs::path& m) {
         int fd = WriteOpen(m / "old", "changed");
         EXPECT_EQ(::sync_file_range(fd, 0, 0,
                                     SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                         SYNC_FILE_RANGE_WAIT_AFTER),
                   0);
         EXPECT_EQ(::syncfs(fd), 0);
         ::close(fd);
       },
       {{"old", "before"}}},
      {"a hard link synced in its directory survives the old name's unsynced unlink",
       [](const fs::path& m) {
         fs::create_hard_link(m / "old", m / "twin");
         SyncDir(m);
         fs::remove(m / "old");
       },
       {{"old", "before"}, {"twin", "before"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::TempDir dir;
    Put(dir / "old", "before");
    {
      PowerCutFs fs(dir.path());
      c.writes(dir.path());
      fs.CutNow();
      fs.Unmount();
    }
    for (const auto& [name, expected] : c.after) {
      if (name == "sub" && expected) {
        EXPECT_TRUE(fs::is_directory(dir / name));
        EXPECT_TRUE(fs::is_empty(dir / name));
        continue;
      }
      EXPECT_EQ(Contents(dir / name), expected) << name;
    }
  }
}

TEST_F(PowerCutFsTest, SyncsAreRecordedWithTheirOperation) {
  qmtest::TempDir dir;
  PowerCutFs fs(dir.path());
  int fd = WriteOpen(dir / "f", "x");
  EXPECT_EQ(::fdatasync(fd), 0);
  ::close(fd);
  SyncDir(dir.path());
  auto syncs = fs.syncs();
  ASSERT_EQ(syncs.size(), 2u);
  EXPECT_EQ(syncs[0].path, "/f");
  EXPECT_FALSE(syncs[0].directory);
  EXPECT_EQ(syncs[1].path, "/");
  EXPECT_TRUE(syncs[1].directory);
  EXPECT_LT(syncs[0].operation, syncs[1].operation);
  EXPECT_EQ(syncs[1].operation, fs.operations());
}

TEST_F(PowerCutFsTest, ACleanUnmountKeepsTheLiveStateAndTheCutStopsEveryLaterRequest) {
  qmtest::TempDir dir;
  Put(dir / "old", "before");
  {
    PowerCutFs fs(dir.path());
    struct stat mounted {};
    struct stat parent {};
    ASSERT_EQ(::stat(dir.path().c_str(), &mounted), 0);
    ASSERT_EQ(::stat(dir.path().parent_path().c_str(), &parent), 0);
    EXPECT_NE(mounted.st_dev, parent.st_dev) << "the directory is a mount of its own";
    ::close(WriteOpen(dir / "unsynced", "kept by an orderly shutdown"));
    fs::rename(dir / "old", dir / "renamed");
    fs.Unmount();
  }
  EXPECT_EQ(Contents(dir / "unsynced"), "kept by an orderly shutdown");
  EXPECT_EQ(Contents(dir / "renamed"), "before");
  EXPECT_FALSE(fs::exists(dir / "old"));

  PowerCutFs fs(dir.path());
  std::uint64_t first = fs.operations();
  fs.CutAt(first + 3);
  int fd = WriteOpen(dir / "a", "1");  // create and write: two operations
  EXPECT_FALSE(fs.cut());
  EXPECT_EQ(::fsync(fd), -1);  // the third is the cut
  EXPECT_EQ(errno, EIO);
  EXPECT_TRUE(fs.WaitForCut(std::chrono::milliseconds(0)));
  EXPECT_EQ(::write(fd, "2", 1), -1);
  ::close(fd);
  std::error_code error;
  EXPECT_FALSE(fs::exists(dir / "renamed", error) && !error);
  EXPECT_TRUE(fs.syncs().empty());  // the cut sync is no sync
  fs.Unmount();
  EXPECT_EQ(Contents(dir / "renamed"), "before");
  EXPECT_FALSE(fs::exists(dir / "a"));
}

}  // namespace
