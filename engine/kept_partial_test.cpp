#include "engine/kept_partial.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/safe_write.h"
#include "testsupport/http_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

const std::string kSha(64, 'a');
const std::string kUrl = "http://127.0.0.1:9/m1.ab";

KeptPartialRecord Record() {
  return {.url = kUrl, .size = 1000, .sha256 = kSha, .validator = "\"tag-1\""};
}

ContentExpectation Expected() {
  return {.size = 1000, .sha256 = kSha};
}

void WriteText(const fs::path& path, const std::string& text) {
  qmtest::WriteFileBytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

int Warnings(const qmtest::LogCapture& log) {
  return log.count(LogType::Warning);
}

TEST(KeptPartialRecord, ReadsBackWhatWasWrittenAndRefusesWhatIsNotOne) {
  qmtest::TempDir dir;
  fs::path destination = dir / "m1.ab";
  WriteKeptPartialRecord(destination, Record(), DefaultFileBackendRef());
  auto read = ReadKeptPartialRecord(destination);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->url, kUrl);
  EXPECT_EQ(read->size, 1000u);
  EXPECT_EQ(read->sha256, kSha);
  EXPECT_EQ(read->validator, "\"tag-1\"");
  EXPECT_TRUE(IsSafeWriteTemporary(KeptPartialRecordPath(destination)));
  EXPECT_TRUE(IsSafeWriteTemporary(KeptPartialPath(destination)));

  const std::string good_tail = R"("size":1000,"sha256":")" + kSha + R"(","validator":"\"t\""})";
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> damaged = {
      {"not json", "{\"keptPartial\":1,"},
      {"another format", R"({"keptPartial":2,"url":"http://h/a",)" + good_tail},
      {"no url", R"({"keptPartial":1,)" + good_tail},
      {"a header line in the validator",
       R"({"keptPartial":1,"url":"http://h/a","size":1000,"sha256":")" + kSha +
           R"(","validator":"\"t\"\r\nX-Evil: 1"})"},
      {"a size of 0", R"({"keptPartial":1,"url":"http://h/a","size":0,"sha256":")" + kSha +
                          R"(","validator":"\"t\""})"},
      {"a negative size", R"({"keptPartial":1,"url":"http://h/a","size":-5,"sha256":")" + kSha +
                              R"(","validator":"\"t\""})"},
      {"a digest that is not SHA-256 text",
       R"({"keptPartial":1,"url":"http://h/a","size":1000,"sha256":"ABC","validator":"\"t\""})"},
      {"an empty validator", R"({"keptPartial":1,"url":"http://h/a","size":1000,"sha256":")" +
                                 kSha + R"(","validator":""})"},
      {"far too long",
       R"({"keptPartial":1,"url":"http://h/)" + std::string(10000, 'x') + "\"," + good_tail},
  };
  for (const auto& bad : damaged) {
    WriteText(KeptPartialRecordPath(destination), bad.text);
    EXPECT_FALSE(ReadKeptPartialRecord(destination)) << bad.what;
  }
  fs::remove(KeptPartialRecordPath(destination));
  EXPECT_FALSE(ReadKeptPartialRecord(destination)) << "no record";
}

TEST(KeptPartial, ContinuesOnlyTheFileItsRecordNames) {
  qmtest::TempDir dir;
  fs::path destination = dir / "m1.ab";
  auto keep = [&](std::size_t bytes) {
    WriteKeptPartialRecord(destination, Record(), DefaultFileBackendRef());
    qmtest::WriteFileBytes(KeptPartialPath(destination), qmtest::PatternBytes(bytes));
  };
  auto gone = [&] {
    return !fs::exists(KeptPartialPath(destination)) &&
           !fs::exists(KeptPartialRecordPath(destination));
  };
  auto& files = DefaultFileBackend();

  keep(400);
  auto start = ContinuableKeptPartial(destination, kUrl, Expected(), files);
  ASSERT_TRUE(start);
  EXPECT_EQ(start->bytes, 400u);
  EXPECT_EQ(start->validator, "\"tag-1\"");

  struct Case {
    const char* what;
    std::string url;
    ContentExpectation expected;
    std::size_t bytes;
    int warnings;
  };
  const std::vector<Case> refused = {
      {"another URL", kUrl + "?v=2", Expected(), 400, 1},
      {"another size", kUrl, {.size = 999, .sha256 = kSha}, 400, 1},
      {"another digest", kUrl, {.size = 1000, .sha256 = std::string(64, 'b')}, 400, 1},
      {"no bytes kept", kUrl, Expected(), 0, 0},
      {"bytes that fill the file already", kUrl, Expected(), 1000, 0},
  };
  for (const auto& other : refused) {
    keep(other.bytes);
    qmtest::LogCapture log;
    EXPECT_FALSE(ContinuableKeptPartial(destination, other.url, other.expected, files))
        << other.what;
    EXPECT_TRUE(gone()) << other.what;
    EXPECT_EQ(Warnings(log), other.warnings) << other.what;
  }

  // A damaged record costs its partial and one warning; a partial without a record goes
  // quietly, as a kill before the server named a validator leaves it.
  keep(400);
  WriteText(KeptPartialRecordPath(destination), "garbage");
  {
    qmtest::LogCapture log;
    EXPECT_FALSE(ContinuableKeptPartial(destination, kUrl, Expected(), files));
    EXPECT_TRUE(gone());
    EXPECT_EQ(Warnings(log), 1);
  }
  qmtest::WriteFileBytes(KeptPartialPath(destination), qmtest::PatternBytes(400));
  {
    qmtest::LogCapture log;
    EXPECT_FALSE(ContinuableKeptPartial(destination, kUrl, Expected(), files));
    EXPECT_TRUE(gone());
    EXPECT_EQ(Warnings(log), 0);
  }
}

TEST(KeptPartial, ALinkInThePartialsPlaceIsRemovedNeverFollowed) {
  qmtest::TempDir dir;
  fs::path destination = dir / "m1.ab";
  fs::path outside = dir / "outside.bin";
  qmtest::WriteFileBytes(outside, qmtest::PatternBytes(400));
  WriteKeptPartialRecord(destination, Record(), DefaultFileBackendRef());
  fs::create_symlink(outside, KeptPartialPath(destination));
  EXPECT_FALSE(ContinuableKeptPartial(destination, kUrl, Expected(), DefaultFileBackend()));
  EXPECT_FALSE(fs::exists(fs::symlink_status(KeptPartialPath(destination))));
  EXPECT_EQ(fs::file_size(outside), 400u);
}

TEST(KeptPartial, ClaimsAreOneTransferAtATimePerDestination) {
  qmtest::TempDir dir;
  auto first = ClaimKeptPartial(dir / "m1.ab");
  ASSERT_TRUE(first);
  EXPECT_FALSE(ClaimKeptPartial(dir / "." / "m1.ab"));
  EXPECT_TRUE(ClaimKeptPartial(dir / "m2.ab"));
  first.reset();
  EXPECT_TRUE(ClaimKeptPartial(dir / "m1.ab"));
}

TEST(KeptPartial, LeftoversOfAKilledStartKeepOnlyPartialsWorthContinuing) {
  qmtest::TempDir dir;
  auto files = DefaultFileBackendRef();
  auto kept = [&](const std::string& name) {
    WriteKeptPartialRecord(dir / name, Record(), files);
    qmtest::WriteFileBytes(KeptPartialPath(dir / name), qmtest::PatternBytes(400));
  };
  kept("sound.ab");
  kept("landed.ab");
  qmtest::WriteFileBytes(dir / "landed.ab", qmtest::PatternBytes(1000));
  kept("damaged.ab");
  WriteText(KeptPartialRecordPath(dir / "damaged.ab"), "{");
  qmtest::WriteFileBytes(KeptPartialPath(dir / "unrecorded.ab"), qmtest::PatternBytes(400));
  WriteKeptPartialRecord(dir / "orphan.ab", Record(), files);
  qmtest::WriteFileBytes(TemporaryPathBeside(dir / "plain.ab"), qmtest::PatternBytes(400));
  qmtest::WriteFileBytes(dir / "final.ab", qmtest::PatternBytes(10));

  qmtest::LogCapture log;
  RemoveTransferLeftovers(dir.path());
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"final.ab", "landed.ab", "sound.ab.part-kept",
                                            "sound.ab.part-kept.record"}));
  EXPECT_EQ(Warnings(log), 1) << "only the damaged record is worth a warning";
}

}  // namespace
}  // namespace engine
