/*
 * Compares one DirectoryNames listing with a reference answer that FileTestNames builds by asking
 * std::filesystem about each entry in turn. The directory mixes plain files, a subdirectory and
 * links to a file, to a directory and to nothing, and the listing is moved before it is
 * questioned. A second test covers paths that cannot be listed.
 */
#include "engine/directory_names.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <string>

#include "testsupport/temp_dir.h"

namespace engine {
namespace {

// What a file test per name answers, through std::filesystem.
std::set<std::string> FileTestNames(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    // exists follows links, so a dangling one is left out here too.
    if (std::filesystem::exists(entry.path())) names.insert(entry.path().filename().string());
  }
  return names;
}

TEST(DirectoryNames, CountsWhatAFileTestFindsAndSurvivesAMove) {
  qmtest::TempDir dir;
  for (const char* name : {"a", "b.bundle", "0123456789abcdef0123456789abcdef.ab", "with space"}) {
    std::ofstream(dir / name) << "x";
  }
  std::filesystem::create_directory(dir / "sub");
  std::filesystem::create_symlink(dir / "a", dir / "link-to-a");
  std::filesystem::create_symlink(dir / "sub", dir / "link-to-sub");
  std::filesystem::create_symlink(dir / "gone", dir / "dangling");
  auto expected = FileTestNames(dir.path());
  ASSERT_EQ(expected.count("dangling"), 0u);
  ASSERT_EQ(expected.count("link-to-a"), 1u);

  DirectoryNames listed(dir.path());
  // Short names live in a buffer that a move must not leave behind.
  DirectoryNames moved = std::move(listed);
  // Equal sizes plus each expected name found means the two sets are the same.
  EXPECT_EQ(moved.size(), expected.size());
  for (const auto& name : expected) EXPECT_TRUE(moved.contains(name)) << name;
  // Lookups compare whole names byte for byte, so a trailing slash or another case does not match.
  for (const char* name : {"dangling", "gone", ".", "..", "", "sub/", "A"}) {
    EXPECT_FALSE(moved.contains(name)) << name;
  }
}

TEST(DirectoryNames, MissingOrUnlistableDirectoryListsNothing) {
  qmtest::TempDir dir;
  std::ofstream(dir / "file") << "x";
  EXPECT_EQ(DirectoryNames(dir / "missing").size(), 0u);
  // A file is not a directory.
  EXPECT_EQ(DirectoryNames(dir / "file").size(), 0u);
}

}  // namespace
}  // namespace engine
