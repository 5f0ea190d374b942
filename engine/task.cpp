#include "engine/task.h"

#include "engine/log.h"
#include "engine/player.h"

namespace engine {

void Task::promise_type::Suspend::await_suspend(std::coroutine_handle<>) noexcept {
  promise.ready = std::move(condition);
  promise.suspended_frame = Player::HasCurrent() ? Player::Current().frameCount() : 0;
}

Task& Task::operator=(Task&& other) noexcept {
  if (this != &other) {
    if (handle_) handle_.destroy();
    handle_ = std::exchange(other.handle_, {});
  }
  return *this;
}

Task::~Task() {
  if (handle_) handle_.destroy();
}

Coroutine::Coroutine(std::coroutine_handle<Task::promise_type> handle) : handle_(handle) {}

Coroutine::~Coroutine() {
  if (handle_) handle_.destroy();
}

void Coroutine::RunFirstStep(int frame) {
  Resume(frame);
}

bool Coroutine::Step(int frame) {
  if (IsDone()) return false;
  auto& promise = handle_.promise();
  if (frame <= promise.suspended_frame) return true;
  if (promise.ready && !promise.ready()) return true;
  Resume(frame);
  return !IsDone();
}

void Coroutine::Resume(int /*frame*/) {
  if (IsDone()) return;
  running_ = true;
  handle_.resume();
  running_ = false;
  auto& promise = handle_.promise();
  if (promise.error) {
    std::exception_ptr error = std::exchange(promise.error, nullptr);
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      Log::Exception(e);
    } catch (...) {
      Log::Exception("a stepped task ended with an unknown exception");
    }
  }
  if (IsDestroyed() || handle_.done()) {
    handle_.destroy();
    handle_ = {};
  }
}

void Coroutine::OnMarkedDestroyed() {
  // A task that stops itself is still on the stack; Resume frees its frame when it returns.
  // Otherwise the frame goes now, which runs the destructors of the task's locals.
  if (running_ || !handle_) return;
  handle_.destroy();
  handle_ = {};
}

}  // namespace engine
