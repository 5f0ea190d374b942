#include "hotfix/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using QuillmereMain::AceHotFix::internal::NameIndex;
using namespace std::string_literals;

TEST(NameIndex, NumbersNamesInOrderAndFindsThemAfterManyGrowths) {
  std::vector<std::string> names;
  // All strings exist before the first Insert: a growing vector moves its strings, which could
  // leave the index's views dangling. With no Reserve, 5000 names also force the maps to grow.
  for (int i = 0; i < 5000; ++i) names.push_back("resources_game_" + std::to_string(i));
  NameIndex index;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(index.Insert(names[i]), std::make_pair(static_cast<std::uint32_t>(i), true));
  }
  // A temporary is fine here because the name is present already: the index keeps its earlier view
  // and stores nothing of this one.
  EXPECT_EQ(index.Insert(std::string("resources_game_17")), std::make_pair(17u, false));
  EXPECT_EQ(index.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(index.Find(names[i]), i) << names[i];
    ASSERT_EQ(index.NameOf(static_cast<std::uint32_t>(i)), names[i]);
  }
  EXPECT_EQ(index.Find("resources_game_5000"), NameIndex::kNone);
  EXPECT_EQ(index.Find("Resources_game_1"), NameIndex::kNone);
}

TEST(NameIndex, NamesThatShareTheirBytesUpToAWordOrATrailingZeroStayApart) {
  // The `s` suffix keeps the embedded zero, at which a plain C string would end. Lengths 7, 8 and
  // 9 lie around an eight-byte word, and the last two names differ only in their final byte.
  const std::vector<std::string> names = {"",
                                          std::string(1, '\0'),
                                          "a",
                                          "a\0"s,
                                          "abcdefgh",
                                          "abcdefgh\0"s,
                                          "abcdefg",
                                          "abcdefghi",
                                          "abcdefgh12345678",
                                          "abcdefgh12345679"};
  NameIndex index;
  for (const auto& name : names) EXPECT_TRUE(index.Insert(name).second) << name.size();
  for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(index.Find(names[i]), i);
}

TEST(NameIndex, ClearForgetsEveryNameAndNumbersAfreshWhetherReservedOrNot) {
  std::vector<std::string> names = {"x", "y", "z"};
  NameIndex index;
  EXPECT_EQ(index.Find("x"), NameIndex::kNone);  // nothing added yet
  index.Reserve(1000);
  for (const auto& name : names) index.Insert(name);
  index.Clear();
  EXPECT_EQ(index.size(), 0u);
  EXPECT_EQ(index.Find("x"), NameIndex::kNone);
  // "z" had number 2 before the Clear and gets 0 now, so numbering restarts and does not continue.
  EXPECT_EQ(index.Insert(names[2]), std::make_pair(0u, true));
  EXPECT_EQ(index.Find("z"), 0u);
}

// A whole list at once numbers its names exactly as one Insert each, on any count of threads,
// and stops at the same first name met twice.
TEST(NameIndex, InsertAllMatchesOneInsertEachOnAnyCountOfThreads) {
  // 20000 names are above the 8192 from which InsertAll spreads its work, so the run with four
  // threads takes the parallel path when the index starts empty.
  std::vector<std::string> made;
  for (int i = 0; i < 20000; ++i) made.push_back("resources_game_" + std::to_string(i));
  struct Case {
    const char* what;
    std::vector<std::size_t> repeated;  // places whose name is that of place 0, 7 or 19998
    bool startFilled;                   // the index holds a name before the list
  };
  const std::vector<Case> cases = {
      {"every name distinct", {}, false},
      {"a name met twice early", {9}, false},
      {"a name met twice late, two repeats", {19999, 15000}, false},
      {"into an index that holds names", {}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> names = made;
    const std::size_t sources[] = {0, 7, 19998};
    // For {19999, 15000} place 19999 gets the name of place 0 and place 15000 that of place 7. The
    // expected answer is 15000: the smallest place over all maps, not the first one listed.
    for (std::size_t k = 0; k < c.repeated.size(); ++k) names[c.repeated[k]] = made[sources[k]];
    std::vector<std::string_view> views(names.begin(), names.end());

    NameIndex one_each;
    // This name takes number 0, so the list stops at its place 123 with 124 names held, and the
    // name at place 0 has number 1.
    if (c.startFilled) one_each.Insert(made[123]);
    std::size_t expected_met = NameIndex::kNoneMet;
    for (std::size_t i = 0; i < views.size(); ++i) {
      if (!one_each.Insert(views[i]).second) {
        expected_met = i;
        break;
      }
    }
    for (unsigned threads : {1u, 4u, 0u}) {
      SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
      NameIndex all;
      if (c.startFilled) all.Insert(made[123]);
      // Only one of the runs reserves, so the bulk insert is tried both with and without room made
      // beforehand.
      if (threads == 4) all.Reserve(views.size());
      EXPECT_EQ(all.InsertAll(views, threads), expected_met);
      ASSERT_EQ(all.size(), one_each.size());
      for (std::size_t i = 0; i < all.size(); ++i) {
        ASSERT_EQ(all.NameOf(static_cast<std::uint32_t>(i)),
                  one_each.NameOf(static_cast<std::uint32_t>(i)));
      }
      // Looks up `made`, not `names`, so it also covers names that were overwritten or come after
      // the stop; both indexes must answer kNone for those.
      for (const auto& name : made) ASSERT_EQ(all.Find(name), one_each.Find(name)) << name;
      EXPECT_EQ(all.Find("resources_game_20000"), NameIndex::kNone);
    }
  }
}

}  // namespace
