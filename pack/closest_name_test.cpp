/*
 * Checks edit counts and the cut-off for suggestions on short fixed words, including empty input,
 * swapped neighbours, differences of case and exact matches.
 */
#include "pack/closest_name.h"

#include <gtest/gtest.h>

namespace {

using qm::pack::ClosestName;

TEST(EditDistance, CountsEditsAndSwapsOfNeighbours) {
  struct Case {
    const char* a;
    const char* b;
    std::size_t distance;
  };
  for (const auto& [a, b, distance] : std::vector<Case>{{"", "", 0},
                                                        {"", "abc", 3},
                                                        {"encrypted", "encrpyted", 1},
                                                        {"parents", "parent", 1},
                                                        {"Folder", "folder", 0},
                                                        {"kitten", "sitting", 3}}) {
    EXPECT_EQ(qm::pack::EditDistance(a, b), distance) << a << " / " << b;
    // The distance is symmetric, so the pair is measured in both directions.
    EXPECT_EQ(qm::pack::EditDistance(b, a), distance) << b << " / " << a;
  }
}

TEST(ClosestName, SuggestsOnlyLikelyMisspellings) {
  const std::vector<std::string> keys = {"name", "folder", "encrypted", "parents", "assetTypes"};
  EXPECT_EQ(ClosestName("encrpyted", keys), "encrypted");
  EXPECT_EQ(ClosestName("parent", keys), "parents");
  // The words differ in case alone: the distance is 0, yet they are not equal, so the proper
  // spelling is suggested.
  EXPECT_EQ(ClosestName("assettypes", keys), "assetTypes");
  // The nearest key is "folder" at 3 substitutions, over the limit of 6 / 3 = 2.
  EXPECT_EQ(ClosestName("colour", keys), std::nullopt);
  EXPECT_EQ(ClosestName("name", keys), std::nullopt);  // not a misspelling
  EXPECT_EQ(ClosestName("x", {}), std::nullopt);
  EXPECT_EQ(qm::pack::DidYouMean("folde", keys), " (did you mean \"folder\"?)");
  EXPECT_EQ(qm::pack::DidYouMean("zzzzzz", keys), "");
}

}  // namespace
