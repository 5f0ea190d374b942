#include "engine/dispatcher.h"

#include <exception>
#include <stdexcept>

#include "engine/log.h"

namespace engine {

struct MainThreadDispatcher::Item {
  std::function<void()> work;
  bool done = false;
  bool waited = false;
  std::exception_ptr error;
  std::condition_variable finished;
};

MainThreadDispatcher::MainThreadDispatcher() : main_thread_(std::this_thread::get_id()) {}

MainThreadDispatcher::~MainThreadDispatcher() {
  Shutdown();
}

void MainThreadDispatcher::Send(std::function<void()> work) {
  if (IsMainThread()) {
    work();
    return;
  }
  auto item = std::make_shared<Item>();
  item->work = std::move(work);
  item->waited = true;
  std::unique_lock lock(mutex_);
  if (shut_down_) throw std::runtime_error("the player has shut down");
  queue_.push_back(item);
  item->finished.wait(lock, [&] { return item->done; });
  if (item->error) std::rethrow_exception(item->error);
}

void MainThreadDispatcher::Post(std::function<void()> work) {
  auto item = std::make_shared<Item>();
  item->work = std::move(work);
  std::lock_guard lock(mutex_);
  if (shut_down_) return;
  queue_.push_back(item);
}

void MainThreadDispatcher::RunPending() {
  std::deque<std::shared_ptr<Item>> items;
  {
    std::lock_guard lock(mutex_);
    items.swap(queue_);
  }
  for (auto& item : items) {
    std::exception_ptr error;
    try {
      item->work();
    } catch (const std::exception& e) {
      error = std::current_exception();
      if (!item->waited) Log::Exception(e);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex_);
    item->error = error;
    item->done = true;
    item->finished.notify_all();
  }
}

void MainThreadDispatcher::Shutdown() {
  std::lock_guard lock(mutex_);
  shut_down_ = true;
  for (auto& item : queue_) {
    item->error = std::make_exception_ptr(std::runtime_error("the player has shut down"));
    item->done = true;
    item->finished.notify_all();
  }
  queue_.clear();
}

}  // namespace engine
