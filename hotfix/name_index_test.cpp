#include "hotfix/name_index.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using QuillmereMain::AceHotFix::NameIndex;
using namespace std::string_literals;

TEST(NameIndex, NumbersNamesInOrderAndFindsThemAfterManyGrowths) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("resources_game_" + std::to_string(i));
  NameIndex index;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(index.Insert(names[i]), std::make_pair(static_cast<std::uint32_t>(i), true));
  }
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
  EXPECT_EQ(index.Insert(names[2]), std::make_pair(0u, true));
  EXPECT_EQ(index.Find("z"), 0u);
}

}  // namespace
