/*
 * Runs a player's frames until a condition holds or the time limit passes, testing the condition
 * first, so no frame runs if it already holds.
 */
#include "testsupport/tick.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "engine/player.h"

namespace qmtest {

void TickUntil(engine::Player& player, const std::function<bool()>& done,
               const std::function<void()>& each) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < limit) {
    if (each) each();
    player.Tick();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // Asks once more, so a condition met by the last frame before the limit still passes. A failure
  // returns from this function only; the caller carries on.
  ASSERT_TRUE(done()) << "timed out";
}

}  // namespace qmtest
