// The main thread's dispatcher: worker threads hand work to the main thread, which runs it
// during a frame (Player::Tick).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace engine {

class MainThreadDispatcher {
 public:
  MainThreadDispatcher();
  ~MainThreadDispatcher();

  // Runs `work` on the main thread and blocks until it has run; an exception it throws passes to
  // the sender. Called on the main thread it runs at once. Throws std::runtime_error when the
  // player shuts down before the work ran.
  void Send(std::function<void()> work);
  // Queues `work` for the next frame without waiting.
  void Post(std::function<void()> work);
  bool IsMainThread() const { return std::this_thread::get_id() == main_thread_; }

  // Main thread: runs what was queued before this call.
  void RunPending();
  // Main thread: fails every waiting sender and refuses new work.
  void Shutdown();

 private:
  struct Item;
  std::thread::id main_thread_;
  std::mutex mutex_;
  std::deque<std::shared_ptr<Item>> queue_;
  bool shut_down_ = false;
};

}  // namespace engine
