// Driving a player's frames from a test until something a frame makes true has happened.
#pragma once

#include <functional>

namespace engine {
class Player;
}

namespace qmtest {

// Ticks `player` (with `each` before every frame) until `done` answers true, and fails the test
// after 20 s of real time; a short sleep between frames lets worker threads move on.
void TickUntil(engine::Player& player, const std::function<bool()>& done,
               const std::function<void()>& each = {});

}  // namespace qmtest
