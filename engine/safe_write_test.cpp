#include "engine/safe_write.h"

#include <gtest/gtest.h>

#include "testsupport/fault_file_backend.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

class SafeWriteTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }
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
  for (int fault = 0; fault < 2; ++fault) {
    if (fault == 0) files_->FailSyncs(dir_.path(), 1);
    if (fault == 1) files_->FailWritesAfter(dir_.path(), 2, 1);
    EXPECT_THROW(SafeWriteFile(file, Bytes("new content"), files_), FileWriteError);
    EXPECT_EQ(qmtest::ReadFileBytes(file), Bytes("old"));
    EXPECT_EQ(Files(), std::vector<fs::path>{"res_cfg.txt"});
  }
  SafeWriteFile(file, Bytes("new content"), files_);
  EXPECT_EQ(qmtest::ReadFileBytes(file), Bytes("new content"));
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
    first.Keep();
  }
  EXPECT_TRUE(fs::exists(temporary));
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
  EXPECT_GE(ReadWholeFile(dir_ / "big", 64).capacity(), bytes.size() + 64);
  EXPECT_THROW(ReadWholeFile(dir_ / "missing"), fs::filesystem_error);
  EXPECT_THROW(ReadWholeFile(dir_.path()), fs::filesystem_error);
}

TEST(ContentDigest, IsXxh3Of128BitsInHexAndTheSameInPieces) {
  std::vector<std::uint8_t> empty;
  // The published XXH3-128 digest of no bytes.
  EXPECT_EQ(ContentDigest::Of(empty), "99aa06d3014798d86001c324468d497f");
  auto bytes = qmtest::PatternBytes(100000, 3);
  ContentDigest pieces;
  pieces.Update(std::span(bytes).first(12345));
  pieces.Update(std::span(bytes).subspan(12345));
  EXPECT_EQ(pieces.HexText(), ContentDigest::Of(bytes));
  bytes[5000] ^= 1;
  EXPECT_NE(pieces.HexText(), ContentDigest::Of(bytes));
}

}  // namespace
}  // namespace engine
