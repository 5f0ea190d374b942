/*
 * Runs LookUpFiles over a temporary directory holding files, a folder and links, and over
 * directories that cannot be opened. The first test repeats a small table of expected results
 * across many names, on one thread and on several, so that a result stored in the wrong slot shows
 * up as a mismatch.
 */
#include "engine/file_lookup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testsupport/temp_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using Kind = FileLookup::Kind;

TEST(LookUpFiles, TellsRegularFilesWithTheirSizesFromOtherEntriesAndMissingNames) {
  qmtest::TempDir dir;
  std::ofstream(dir / "five.ab") << "12345";
  // Closing at once leaves an empty file on disk, which must count as Regular with size 0 and not
  // as Missing.
  std::ofstream(dir / "empty.ab").close();
  fs::create_directory(dir / "folder.ab");
  fs::create_symlink(dir / "five.ab", dir / "link.ab");
  fs::create_symlink(dir / "gone.ab", dir / "dangling.ab");
  struct Case {
    std::string name;
    Kind kind;
    std::uint64_t size;
  };
  const std::vector<Case> cases = {
      {"five.ab", Kind::Regular, 5},     {"empty.ab", Kind::Regular, 0},
      {"folder.ab", Kind::Other, 0},     {"link.ab", Kind::Regular, 5},
      {"dangling.ab", Kind::Missing, 0}, {"absent.ab", Kind::Missing, 0},
  };
  // Enough names that several threads share them, each case recurring in every piece.
  const std::size_t count = 10000;
  // The view points into the table's own strings, which outlive the look-up. Index 9 maps to 9 % 6
  // = 3, the link.
  auto name_of = [&](std::size_t i) { return std::string_view(cases[i % cases.size()].name); };
  for (unsigned threads : {1u, 4u}) {
    SCOPED_TRACE(threads);
    auto found = LookUpFiles(dir.path(), count, name_of, threads);
    ASSERT_EQ(found.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      const Case& expected = cases[i % cases.size()];
      ASSERT_EQ(found[i].kind, expected.kind) << i << " " << expected.name;
      ASSERT_EQ(found[i].size, expected.size) << i << " " << expected.name;
    }
  }
}

TEST(LookUpFiles, EveryNameIsMissingInADirectoryThatIsNotThere) {
  qmtest::TempDir dir;
  std::ofstream(dir / "file").close();
  // The second path exists but is a regular file, so opening it as a directory fails; the empty
  // path fails too.
  for (const fs::path& missing : {dir / "nowhere", dir / "file", fs::path()}) {
    auto found = LookUpFiles(missing, 3, [](std::size_t) { return std::string_view("file"); });
    ASSERT_EQ(found.size(), 3u);
    for (const auto& file : found) EXPECT_EQ(file.kind, Kind::Missing) << missing;
  }
}

}  // namespace
}  // namespace engine
