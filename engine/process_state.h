// Class-wide state returned to what a freshly loaded process holds.
//
// The system keeps some state for the whole process by design (table caches, the hot-fix
// registry, the log's switches). A process that runs one game never needs to clear it; a test
// binary runs many starts one after another, each of which must begin as a fresh process would.
// So each file that keeps such state registers here, once at load, how to clear it, and
// ResetProcessState runs every registration. Main thread only, and never while a player lives.
#pragma once

#include <functional>
#include <utility>

namespace engine {

// Registers `reset` to be run by ResetProcessState. Called from a namespace-scope initialiser;
// the answer (always true) lets that initialiser be a constant.
bool OnProcessReset(std::function<void()> reset);

// Registers `reset` and answers `initial`: the initialiser of one of a class's static members,
// which gives `reset` the class's own access to its private class-wide state.
template <class T>
T ResetWithTheProcess(T initial, std::function<void()> reset) {
  OnProcessReset(std::move(reset));
  return initial;
}

// Waits until the shared thread pool has no queued or running work, then runs every registered
// reset, the latest registration first (a library loaded later may hold what an earlier one
// owns). Throws std::logic_error while a player lives.
void ResetProcessState();

}  // namespace engine
