/*
 * Checks patches by round trip: a target is derived from patterned old bytes, packed with
 * MakePatch, rebuilt through Applied and compared byte for byte. Other tests break one input at a
 * time and expect PatchError, swap frames with the zstd command-line tool, and watch when an
 * output file gets its name. The last one applies a large patch in a forked child under a data
 * limit, which would otherwise hold for the whole test process.
 */
#include "engine/delta_patch.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "engine/mapped_file.h"
#include "engine/web_request.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// `base` with `count` bytes overwritten at each of `offsets` and a few bytes inserted in front.
Bytes Edited(const Bytes& base, std::initializer_list<std::size_t> offsets, std::size_t count) {
  Bytes edited(base);
  for (std::size_t offset : offsets) {
    for (std::size_t i = offset; i < offset + count && i < edited.size(); ++i) edited[i] ^= 0x5a;
  }
  Bytes inserted = {'n', 'e', 'w'};
  // Inserted last, so the offsets above count in `base`; each old byte then sits three places
  // later and matches must cross a shift.
  edited.insert(edited.begin(), inserted.begin(), inserted.end());
  return edited;
}

Bytes Applied(const Bytes& reference, const Bytes& patch) {
  // The length comes from the patch's own header, so tests using this helper exercise decoding and
  // not the length check.
  Bytes output(engine::PatchedSize(patch));
  engine::ApplyPatch(reference, patch, output);
  return output;
}

TEST(DeltaPatch, RebuildsTheTargetFromItsReference) {
  Bytes old = qmtest::PatternBytes(300000, 7);
  struct Case {
    const char* what;
    Bytes reference;
    Bytes target;
    std::size_t atMost;  // the patch's size limit: small where the target is mostly old bytes
  };
  const Case cases[] = {
      {"a few edits", old, Edited(old, {1000, 150000, 299000}, 40), 2000},
      {"identical", old, old, 200},
      {"empty target", old, {}, 100},
      {"empty reference", {}, qmtest::PatternBytes(5000, 3), 5200},
      {"unrelated content", old, qmtest::PatternBytes(300000, 8), 310000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes patch = engine::MakePatch(c.reference, c.target, 3);
    EXPECT_LE(patch.size(), c.atMost);
    EXPECT_EQ(engine::PatchedSize(patch), c.target.size());
    EXPECT_EQ(Applied(c.reference, patch), c.target);
  }
}

TEST(DeltaPatch, RefusesDamagedPatchesAndWrongReferences) {
  Bytes old = qmtest::PatternBytes(200000, 11);
  Bytes target = Edited(old, {5000, 100000}, 64);
  Bytes patch = engine::MakePatch(old, target, 3);

  Bytes damagedOld(old);
  damagedOld[150000] ^= 1;  // a byte the target copies
  // The edits cover 5000 to 5063 and 100000 to 100063, so byte 150000 is copied from the
  // reference. The rebuilt length is still right; the checksum is what exposes the change.
  EXPECT_THROW(Applied(damagedOld, patch), engine::PatchError);
  // Matches count back from the end of the reference, so with 100 bytes gone from its end they
  // land on other bytes.
  EXPECT_THROW(Applied(Bytes(old.begin(), old.end() - 100), patch), engine::PatchError);

  Bytes flipped(patch);
  flipped[flipped.size() / 2] ^= 0xff;
  EXPECT_THROW(Applied(old, flipped), engine::PatchError);
  // With the checksum flag on, a zstd frame ends in a four-byte checksum, which is just what this
  // cuts off.
  Bytes truncated(patch.begin(), patch.end() - 4);
  EXPECT_THROW(Applied(old, truncated), engine::PatchError);
  EXPECT_THROW(engine::PatchedSize(Bytes{'P', 'K', 3, 4, 0, 0, 0, 0}), engine::PatchError);
  EXPECT_THROW(engine::PatchedSize(Bytes{}), engine::PatchError);

  Bytes tooSmall(target.size() - 1);
  EXPECT_THROW(engine::ApplyPatch(old, patch, tooSmall), engine::PatchError);
}

int Shell(const std::string& command) {
  // std::system gives a wait status, which is 0 only when the command ran and exited with 0.
  return std::system((command + " >/dev/null 2>&1").c_str());
}

// The frames are zstd's own patch-from frames: its command-line tool reads ours and we read its.
TEST(DeltaPatch, SpeaksTheSameFramesAsTheZstdTool) {
  qmtest::TempDir dir;
  Bytes old = qmtest::PatternBytes(400000, 21);
  Bytes target = Edited(old, {20000, 390000}, 100);
  qmtest::WriteFileBytes(dir / "old", old);
  qmtest::WriteFileBytes(dir / "new", target);
  qmtest::WriteFileBytes(dir / "ours.zst", engine::MakePatch(old, target, 3));
  std::string d = dir.path().string() + "/";
  ASSERT_EQ(Shell("zstd -q -d --long=31 --patch-from=" + d + "old " + d + "ours.zst -o " + d +
                  "from-ours"),
            0);
  EXPECT_EQ(qmtest::ReadFileBytes(dir / "from-ours"), target);

  // Applied needs the size in the tool's frame header; zstd records it when it compresses a
  // regular file.
  ASSERT_EQ(Shell("zstd -q -3 --patch-from=" + d + "old " + d + "new -o " + d + "theirs.zst"), 0);
  EXPECT_EQ(Applied(old, qmtest::ReadFileBytes(dir / "theirs.zst")), target);
}

TEST(MappedOutputFile, AppearsUnderItsNameOnlyOnceCommitted) {
  qmtest::TempDir dir;
  auto destination = dir / "out.ab";
  {
    engine::MappedOutputFile output(destination, 3);
    output.bytes()[0] = 'a';
    // Left uncommitted, as when applying fails: nothing stays behind.
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  {
    engine::MappedOutputFile output(destination, 3);
    auto bytes = output.bytes();
    bytes[0] = 'a';
    bytes[1] = 'b';
    bytes[2] = 'c';
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      EXPECT_TRUE(engine::IsTransferTemporary(entry.path())) << entry.path();
    }
    EXPECT_FALSE(std::filesystem::exists(destination));
    output.Commit();
  }
  EXPECT_EQ(qmtest::ReadFileBytes(destination), (Bytes{'a', 'b', 'c'}));
  // One entry is left: committing leaves no temporary beside the finished file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  engine::MappedFile mapped(destination);
  EXPECT_EQ(Bytes(mapped.bytes().begin(), mapped.bytes().end()), (Bytes{'a', 'b', 'c'}));
  EXPECT_THROW(engine::MappedFile(dir / "missing"), std::system_error);
}

std::size_t DataBytesInUse() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The value is in kB: `VmData: 1234 kB` gives 1263616, as std::stoul skips the blanks and
    // stops at the unit.
    if (line.rfind("VmData:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  }
  return 0;
}

// Applying a 64 MiB patch between mapped files in a child whose heap and other private memory
// may grow by 8 MiB only: a decoder that buffered its window or the output would end it.
TEST(DeltaPatch, AppliesBetweenMappedFilesWithinAFewMegabytesOfHeap) {
  qmtest::TempDir dir;
  constexpr std::size_t kSize = 64u << 20;
  Bytes old = qmtest::PatternBytes(kSize, 5);
  Bytes target = Edited(old, {1u << 20, 30u << 20, 60u << 20}, 4096);
  qmtest::WriteFileBytes(dir / "old", old);
  qmtest::WriteFileBytes(dir / "patch", engine::MakePatch(old, target, 1));
  qmtest::WriteFileBytes(dir / "expected", target);
  old = {};
  target = {};
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    rlimit limit{};
    // Memory inherited from the parent counts towards the limit, so the 8 MiB come on top of what
    // is in use now.
    limit.rlim_cur = limit.rlim_max = DataBytesInUse() + (std::size_t{8} << 20);
    // Exit code 3 means the limit was not set, 2 that something threw. _exit also keeps the child
    // from running destructors such as that of `dir`, whose files the parent still needs.
    if (::setrlimit(RLIMIT_DATA, &limit) != 0) ::_exit(3);
    try {
      engine::MappedFile reference(dir / "old");
      engine::MappedFile patch(dir / "patch");
      engine::MappedOutputFile output(dir / "new", engine::PatchedSize(patch.bytes()));
      engine::ApplyPatch(reference.bytes(), patch.bytes(), output.bytes());
      output.Commit();
    } catch (...) {
      ::_exit(2);
    }
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(qmtest::ReadFileBytes(dir / "new") == qmtest::ReadFileBytes(dir / "expected"));
}

}  // namespace
