#include "hotfix/transfer_chain.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace QuillmereMain::AceHotFix {

using namespace internal;
namespace {

using engine::WebRequestResult;

// Files "a", "b", "c", ... from the package first, then remote, each with one repeat.
std::shared_ptr<FileQueue> Files(int count) {
  std::vector<TransferFile> files;
  for (int i = 0; i < count; ++i) {
    std::string name(1, static_cast<char>('a' + i));
    files.push_back({.firstUrl = "file:///package/" + name,
                     .repeatUrl = "http://127.0.0.1/" + name,
                     .destination = "/cur/" + name,
                     .repeats = 1});
  }
  return std::make_shared<FileQueue>(std::move(files));
}

// A step as the main thread adopts it: "b" for a first attempt, "b*" for a repeat.
std::string Seen(const TransferChain::Step& step) {
  return std::string(1, static_cast<char>('a' + step.file)) + (step.repeat ? "*" : "");
}

std::string Started(const std::optional<engine::WebFollowUp>& step) {
  if (!step) return "end";
  return step->destination.filename().string() + (step->repeat ? "*" : "");
}

// A step the chain moved on from that fails to land later: with a repeat left, its repeat
// replaces the steps started after it and their files follow it again, so the main thread adopts
// exactly the steps of a chain that had waited for each landing.
TEST(TransferChainTest, ARelapseWithARepeatLeftTakesBackTheLaterStepsInTheirOrder) {
  auto queue = Files(4);
  TransferChain chain(queue, *queue->Take());
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "b");           // step 1
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::ConnectionError)), "b*");  // step 2
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "c");           // step 3
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "d");           // step 4
  // Step 0 ("a") fails to land: its repeat comes next, then "b", its repeat, "c" and "d" again.
  auto repeat = chain.Relapse(0, WebRequestResult::DataProcessingError);
  ASSERT_TRUE(repeat);
  EXPECT_EQ(Started(repeat), "a*");
  EXPECT_EQ(repeat->url, "http://127.0.0.1/a");
  EXPECT_FALSE(repeat->keepPartial);  // its only repeat
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "b");
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "c");
  // "c" (step 3 now) fails to land too, and only "d" is taken back.
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "d");
  EXPECT_EQ(Started(chain.Relapse(3, WebRequestResult::DataProcessingError)), "c*");
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "d");
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "end");

  std::vector<std::string> adopted;
  for (int i = 0; i < 5; ++i) adopted.push_back(Seen(chain.Adopt()));
  EXPECT_EQ(adopted, (std::vector<std::string>{"a*", "b", "c", "c*", "d"}));
  EXPECT_THROW(chain.Adopt(), std::logic_error);
}

// Where the failure calls for no repeat (none left, or the attempt was aborted on purpose), the
// chain would have moved on to the same next file: the later steps stand.
TEST(TransferChainTest, ARelapseWithoutARepeatLeavesTheLaterStepsStanding) {
  struct Case {
    const char* name;
    bool firstFailsFirst;  // the first attempt failed, so step 1 is the file's last attempt
    WebRequestResult failed;
  };
  for (const Case& c : {Case{"no repeat left", true, WebRequestResult::DataProcessingError},
                        Case{"aborted", false, WebRequestResult::Aborted}}) {
    SCOPED_TRACE(c.name);
    auto queue = Files(3);
    TransferChain chain(queue, *queue->Take());
    std::uint64_t landed = 0;
    if (c.firstFailsFirst) {
      EXPECT_EQ(Started(chain.Advance(WebRequestResult::ConnectionError)), "a*");
      landed = 1;
    }
    EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "b");
    EXPECT_FALSE(chain.Relapse(landed, c.failed));
    EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "c");
    EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "end");
  }
}

// Steps the main thread adopted are past taking back: a relapse of one of them answers nothing.
TEST(TransferChainTest, ARelapseOfAStepBeforeTheAdoptedOneAnswersNothing) {
  auto queue = Files(3);
  TransferChain chain(queue, *queue->Take());
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "b");
  EXPECT_EQ(Started(chain.Advance(WebRequestResult::Success)), "c");
  EXPECT_EQ(Seen(chain.Adopt()), "b");
  EXPECT_EQ(Seen(chain.Adopt()), "c");
  EXPECT_FALSE(chain.Relapse(0, WebRequestResult::DataProcessingError));
  EXPECT_EQ(Started(chain.Relapse(2, WebRequestResult::DataProcessingError)), "c*");
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
