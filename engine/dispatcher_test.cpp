/*
 * Checks how work handed to a player's dispatcher by a worker thread runs during Tick on the
 * test's own thread, and how the sender learns of completion, an exception or a shutdown. The
 * tests drive the frames by hand, so queued work waits until they call Tick. Flags polled while a
 * worker runs are atomic; plain variables that a worker sets are read only after join.
 */
#include "engine/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "engine/player.h"

namespace {

TEST(MainThreadDispatcher, SendBlocksUntilTheFrameRanTheWork) {
  engine::Player player({});
  std::atomic<bool> returned{false};
  std::thread::id ran_on;
  std::thread worker([&] {
    player.dispatcher().Send([&] { ran_on = std::this_thread::get_id(); });
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);  // nothing runs the queue between frames
  // One Tick may come before the worker has queued its work, so frames repeat until Send has
  // returned.
  while (!returned) {
    player.Tick();
    std::this_thread::yield();
  }
  worker.join();
  EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(MainThreadDispatcher, ErrorsReachTheSenderAndShutdownReleasesWaiters) {
  engine::Player player({});
  std::atomic<bool> got_error{false};
  std::thread worker([&] {
    try {
      player.dispatcher().Send([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
      got_error = std::string(e.what()) == "boom";
    }
  });
  while (!got_error) player.Tick();
  worker.join();

  std::atomic<bool> released{false};
  std::thread waiter([&] {
    try {
      player.dispatcher().Send([] {});
    } catch (const engine::PlayerShutDownError&) {
      released = true;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  player.dispatcher().Shutdown();
  waiter.join();
  EXPECT_TRUE(released);
}

TEST(MainThreadDispatcher, SendOnTheMainThreadRunsAtOnce) {
  engine::Player player({});
  bool ran = false;
  // No Tick follows, so the work must have run inside Send itself.
  player.dispatcher().Send([&] { ran = true; });
  EXPECT_TRUE(ran);
}

TEST(MainThreadDispatcher, AWorkerThatSendsAfterThePlayerIsGoneGetsAnError) {
  std::optional<engine::MainThreadDispatcher::Sender> sender;
  {
    engine::Player player({});
    // Kept outside the block, so the sender outlives the player that gave it out.
    sender = player.dispatcher().sender();
  }
  bool refused = false;
  std::thread worker([&] {
    try {
      sender->Send([] {});
    } catch (const engine::PlayerShutDownError&) {
      refused = true;
    }
  });
  worker.join();
  EXPECT_TRUE(refused);
}

}  // namespace
