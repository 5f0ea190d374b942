#include "engine/file_copy.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "testsupport/http_server.h"
#include "testsupport/small_disk.h"
#include "testsupport/temp_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

std::uint64_t FreeBytes(const fs::path& dir) {
  ::sync();
  struct statvfs info {};
  if (::statvfs(dir.c_str(), &info) != 0) return 0;
  return static_cast<std::uint64_t>(info.f_bfree) * info.f_frsize;
}

// A copy is a copy-on-write clone where the file system has clones (a small XFS image, mounted
// for the test), and a plain copy elsewhere; either way its size and digest, read back from what
// lands, are those of the source, and a clone takes (almost) no space of its own.
TEST(FileCopy, ClonesWhereTheFileSystemCanAndChecksWhatLandsEitherWay) {
  qmtest::TempDir dir;
  std::optional<qmtest::SmallDisk> disk;
  std::string why = qmtest::SmallDisk::Unavailable(qmtest::SmallDisk::Kind::CopyOnWrite);
  if (why.empty()) {
    try {
      disk.emplace(dir / "cow", 512ull << 20, qmtest::SmallDisk::Kind::CopyOnWrite);
    } catch (const std::runtime_error& failure) {
      why = failure.what();
    }
  }
  std::vector<std::uint8_t> bytes(8 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
  }
  struct Place {
    fs::path dir;
    bool clones;
  };
  std::vector<Place> places{{dir.path(), false}};
  if (disk) places.push_back({dir / "cow", true});
  for (const auto& place : places) {
    SCOPED_TRACE(place.dir.string());
    const fs::path source = place.dir / "package.ab";
    qmtest::WriteFileBytes(source, bytes);
    const std::uint64_t free = FreeBytes(place.dir);

    const fs::path destination = place.dir / "copy.ab";
    FileCopy copy(source, destination, TemporaryPathBeside(destination), DefaultFileBackendRef(),
                  {.xxh128 = true});
    ASSERT_TRUE(copy.ok()) << copy.error();
    EXPECT_EQ(copy.cloned(), place.clones);
    while (copy.ok() && !copy.finished()) copy.Step(1 << 20);
    ASSERT_TRUE(copy.ok()) << copy.error();
    auto writer = copy.TakeWriter();
    EXPECT_EQ(writer->size(), bytes.size());
    EXPECT_EQ(writer->digest().HexText(), ContentDigest::Of(bytes));
    writer->Commit();
    EXPECT_EQ(qmtest::ReadFileBytes(destination), bytes);
    // The one-call copy clones too.
    SafeCopyFile(source, place.dir / "again.ab");
    EXPECT_EQ(qmtest::ReadFileBytes(place.dir / "again.ab"), bytes);
    if (place.clones) {
      const std::uint64_t now = FreeBytes(place.dir);
      EXPECT_LT(free > now ? free - now : 0, bytes.size() / 4) << "the clones took space";
    }
  }
  if (!disk) GTEST_SKIP() << "copied only; no clone was tried: " << why;
}

}  // namespace
}  // namespace engine
