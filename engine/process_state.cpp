#include "engine/process_state.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "engine/player.h"
#include "engine/thread_pool.h"

namespace engine {

namespace {

// Built on first use, since registrations run during other files' static initialisation.
std::vector<std::function<void()>>& Resets() {
  static std::vector<std::function<void()>> resets;
  return resets;
}

}  // namespace

bool OnProcessReset(std::function<void()> reset) {
  Resets().push_back(std::move(reset));
  return true;
}

void ResetProcessState() {
  if (Player::HasCurrent()) throw std::logic_error("process state: reset while a player lives");
  ThreadPool::WaitSharedIdle();
  auto& resets = Resets();
  for (auto it = resets.rbegin(); it != resets.rend(); ++it) (*it)();
}

}  // namespace engine
