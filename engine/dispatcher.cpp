#include "engine/dispatcher.h"

#include <exception>
#include <stdexcept>

#include "engine/log.h"

namespace engine {

namespace {

struct Item {
  std::function<void()> work;
  bool done = false;
  bool waited = false;
  std::exception_ptr error;
  std::condition_variable finished;
};

std::exception_ptr ShutDownError() {
  return std::make_exception_ptr(PlayerShutDownError("the player has shut down"));
}

}  // namespace

struct MainThreadDispatcher::State {
  std::thread::id main_thread = std::this_thread::get_id();
  std::mutex mutex;
  std::deque<std::shared_ptr<Item>> queue;
  bool shut_down = false;
};

MainThreadDispatcher::MainThreadDispatcher() : state_(std::make_shared<State>()) {}

MainThreadDispatcher::~MainThreadDispatcher() {
  Shutdown();
}

void MainThreadDispatcher::Sender::Send(std::function<void()> work) const {
  State& state = *state_;
  // Queueing here would deadlock: the main thread would wait for work that only it can run.
  if (std::this_thread::get_id() == state.main_thread) {
    work();
    return;
  }
  auto item = std::make_shared<Item>();
  item->work = std::move(work);
  item->waited = true;
  std::unique_lock lock(state.mutex);
  // Tested under the same lock as the push, so Shutdown cannot run in between and leave an item
  // nobody completes.
  if (state.shut_down) std::rethrow_exception(ShutDownError());
  state.queue.push_back(item);
  item->finished.wait(lock, [&] { return item->done; });
  // The sender takes the error out of the shared item, so the exception is freed by the thread
  // that caught it and never by the main thread while the sender may still read it.
  std::exception_ptr error = std::move(item->error);
  lock.unlock();
  if (error) std::rethrow_exception(std::move(error));
}

void MainThreadDispatcher::RunPending() {
  std::deque<std::shared_ptr<Item>> items;
  {
    std::lock_guard lock(state_->mutex);
    // Work runs without the lock, so it may Post or let others Send; what is queued meanwhile
    // waits for the next call.
    items.swap(state_->queue);
  }
  for (auto& item : items) {
    std::exception_ptr error;
    try {
      item->work();
    } catch (const std::exception& e) {
      error = std::current_exception();
      // A waiting sender gets the error itself; with posted work there is no caller to pass it to.
      if (!item->waited) Log::Exception(e);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(state_->mutex);
    item->error = std::move(error);
    item->done = true;
    item->finished.notify_all();
  }
}

void MainThreadDispatcher::Shutdown() {
  std::lock_guard lock(state_->mutex);
  state_->shut_down = true;
  for (auto& item : state_->queue) {
    item->error = ShutDownError();
    item->done = true;
    item->finished.notify_all();
  }
  state_->queue.clear();
}

}  // namespace engine
