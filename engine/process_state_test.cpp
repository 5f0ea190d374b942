#include "engine/process_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "engine/player.h"
#include "engine/thread_pool.h"

namespace {

std::string order;
int kept = engine::ResetWithTheProcess(7, [] {
  order += "first;";
  kept = 7;
});
[[maybe_unused]] const bool kSecond = engine::OnProcessReset([] { order += "second;"; });

TEST(ProcessState, ResetsRunLatestRegistrationFirstAndRestoreTheInitialValues) {
  kept = 99;
  order.clear();
  engine::ResetProcessState();
  EXPECT_EQ(kept, 7);
  // Other files' resets run too; ours keep their relative order.
  EXPECT_EQ(order, "second;first;");
}

TEST(ProcessState, WaitsForTheSharedPoolsWorkBeforeResetting) {
  std::atomic<bool> finished{false};
  engine::ThreadPool::QueueUserWorkItem([&finished] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  engine::ResetProcessState();
  EXPECT_TRUE(finished);
}

TEST(ProcessState, RefusesToResetUnderALivePlayer) {
  engine::Player player(engine::PlayerSettings{});
  EXPECT_THROW(engine::ResetProcessState(), std::logic_error);
}

}  // namespace
