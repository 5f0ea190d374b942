#include "hotfix/ab_depend_lists.h"

#include <gtest/gtest.h>

#include <random>

#include "catalogue/ace_ab_cfg.h"

namespace {

using QuillmereMain::AceHotFix::AceAbInfo;
using QuillmereMain::AceHotFix::internal::AbDependLists;
using Names = std::vector<std::string>;

struct Graph {
  std::vector<AceAbInfo> entries;
  AbDependLists lists;
  explicit Graph(const std::vector<std::pair<std::string, Names>>& parents) {
    for (const auto& [name, of] : parents) entries.push_back({0, name, name, 0, of});
    // Nodes point into entries, so they are taken only once entries has stopped growing. The nodes
    // may go after Build, but entries must outlive lists, which keeps viewing the names.
    std::vector<AbDependLists::Node> order;
    for (const auto& entry : entries) order.push_back({entry.name, &entry.parents});
    lists.Build(order);
  }
  Names Collect(const std::string& name) {
    std::vector<std::string_view> collected;
    lists.Collect(name, collected);
    return Names(collected.begin(), collected.end());
  }
};

TEST(AbDependLists, ListsAreDepthFirstPreOrderWithEachNameOnce) {
  Graph chain({{"a", {"b"}}, {"b", {"c"}}, {"c", {}}});
  EXPECT_EQ(chain.lists.ListOf("a"), (Names{"b", "c"}));
  EXPECT_EQ(chain.lists.ListOf("b"), (Names{"c"}));
  EXPECT_FALSE(chain.lists.HasList("c"));

  Graph shared({{"a", {"b", "c"}}, {"b", {"c"}}, {"c", {}}});
  EXPECT_EQ(shared.lists.ListOf("a"), (Names{"b", "c"}));

  Graph deep({{"a", {"b", "e"}}, {"b", {"c", "d"}}, {"c", {"d"}}, {"d", {}}, {"e", {"d"}}});
  // b is followed first and brings c, then d through c; d is skipped under b and again under e,
  // which comes last.
  EXPECT_EQ(deep.lists.ListOf("a"), (Names{"b", "c", "d", "e"}));
  EXPECT_EQ(deep.Collect("a"), (Names{"b", "c", "d", "e"}));
}

TEST(AbDependLists, CyclesStopAtListedNamesAndCollectNeverYieldsTheBundleItself) {
  Graph cycle({{"a", {"b"}}, {"b", {"a"}}});
  // The starting bundle is not marked before its own walk, so a is appended when b leads back to
  // it; the second pass over a's parents finds b marked and stops. Collect marks the start first,
  // which keeps it out.
  EXPECT_EQ(cycle.lists.ListOf("a"), (Names{"b", "a"}));
  EXPECT_EQ(cycle.lists.ListOf("b"), (Names{"a", "b"}));
  EXPECT_EQ(cycle.Collect("a"), (Names{"b"}));
  EXPECT_EQ(cycle.Collect("b"), (Names{"a"}));
  Graph self({{"s", {"s", "t"}}, {"t", {}}});
  EXPECT_EQ(self.lists.ListOf("s"), (Names{"s", "t"}));
  EXPECT_EQ(self.Collect("s"), (Names{"t"}));
}

TEST(AbDependLists, UnknownParentsStayListedButAreNotFollowed) {
  Graph graph({{"a", {"ghost", "b"}}, {"b", {"ghost"}}});
  EXPECT_EQ(graph.lists.ListOf("a"), (Names{"ghost", "b"}));
  EXPECT_EQ(graph.Collect("a"), (Names{"ghost", "b"}));
  EXPECT_TRUE(graph.Collect("ghost").empty());
  EXPECT_TRUE(graph.Collect("nobody").empty());
  EXPECT_EQ(graph.lists.listCount(), 2u);
}

TEST(AbDependLists, CollectFollowsEachCollectedNameIntoItsOwnListAtOnce) {
  // x's own list brings z before y's turn in a's list.
  Graph graph({{"a", {"x", "y"}}, {"x", {"q"}}, {"y", {}}, {"q", {}}});
  // a's list is already x, q, y: x is followed into its own list, which adds q, then q is skipped
  // in a's list and y follows.
  EXPECT_EQ(graph.Collect("a"), (Names{"x", "q", "y"}));
}

TEST(AbDependLists, BuildingOnAGivenIndexGivesTheSameListsGoesStaleWithItAndRefusesAMismatchedOne) {
  Graph graph({{"a", {"b", "ghost"}}, {"b", {"c", "a"}}, {"c", {}}});
  std::vector<AbDependLists::Node> nodes;
  QuillmereMain::AceHotFix::internal::NameIndex names;
  for (const auto& entry : graph.entries) {
    nodes.push_back({entry.name, &entry.parents});
    names.Insert(entry.name);
  }
  AbDependLists lists;
  lists.Build(nodes, names);
  for (const char* name : {"a", "b", "c", "ghost"}) {
    EXPECT_EQ(lists.ListOf(name), graph.lists.ListOf(name)) << name;
  }
  EXPECT_EQ(lists.listCount(), graph.lists.listCount());
  // The lists look names up in the given index; once it numbers more names, they are stale and
  // find nothing instead of a number past their end.
  names.Insert("extra");
  EXPECT_FALSE(lists.HasList("a"));
  EXPECT_TRUE(lists.ListOf("b").empty());
  std::vector<std::string_view> collected;
  lists.Collect("a", collected);
  EXPECT_TRUE(collected.empty());
  EXPECT_THROW(lists.Build(nodes, names), std::invalid_argument);
}

// Enough bundles for several pieces of work: 200 shared ones with parents among the earlier
// shared ones, ten late ones in a cycle with a shared one across the pieces, the others with
// parents among both, and parents the catalogue does not list first met in different pieces.
TEST(AbDependLists, ListsBuiltOnSeveralThreadsAreTheOneThreadLists) {
  std::mt19937 random(3);
  // 9000 entries allow five pieces of work (9000 over 2048, rounded up); a limit of three threads
  // cuts that to three pieces of 3000, with the shared bundles in the first and the late ones in
  // the last.
  const int count = 9000;
  auto name = [](int i) { return "b" + std::to_string(i); };
  std::vector<AceAbInfo> entries(count);
  for (int i = 0; i < count; ++i) {
    entries[i].name = name(i);
    bool shared = i < 200;
    bool late = i >= 8000 && i < 8010;
    for (int p = 0; p < i % 4; ++p) {
      if (p == 2 && i % 3 == 0) {
        entries[i].parents.push_back("ghost" + std::to_string(random() % 50));
      } else if (late) {
        entries[i].parents.push_back(name(static_cast<int>(random() % 200)));
      } else if (shared) {
        entries[i].parents.push_back(name(static_cast<int>(random() % std::max(i, 1))));
      } else {
        entries[i].parents.push_back(name(p == 1 ? 8000 + static_cast<int>(random() % 10)
                                                 : static_cast<int>(random() % 200)));
      }
    }
  }
  // Ties the first piece to the last: a walk through b5 goes on into b8003 and its parents,
  // although another piece builds that bundle's own list.
  entries[5].parents.push_back(name(8003));
  std::vector<AbDependLists::Node> nodes;
  for (const auto& entry : entries) nodes.push_back({entry.name, &entry.parents});
  AbDependLists one;
  one.Build(nodes, 1);
  for (unsigned threads : {0u, 3u}) {
    SCOPED_TRACE(threads);
    AbDependLists many;
    many.Build(nodes, threads);
    EXPECT_EQ(many.listCount(), one.listCount());
    EXPECT_EQ(many.totalLength(), one.totalLength());
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(many.ListOf("b" + std::to_string(i)), one.ListOf("b" + std::to_string(i))) << i;
      std::vector<std::string_view> from_one;
      std::vector<std::string_view> from_many;
      one.Collect("b" + std::to_string(i), from_one);
      many.Collect("b" + std::to_string(i), from_many);
      ASSERT_EQ(from_many, from_one) << i;
    }
  }
  // An average of more than one name per bundle rules out a match between nearly empty lists.
  EXPECT_GT(one.totalLength(), static_cast<std::size_t>(count));
}

}  // namespace
