// Thread pools for worker steps: background work that must not run on the main thread (file
// reads, decryption). Work items run in the order they were queued, each on one pool thread;
// an exception that leaves an item goes to the engine log as an exception entry. Results reach
// the main thread through the player's dispatcher (engine/dispatcher.h), never through the pool.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine {

class ThreadPool {
 public:
  // A pool of `threads` threads (at least one), each already waiting for work when this returns,
  // so that a fork soon after finds no thread half-started inside the allocator.
  explicit ThreadPool(int threads);
  // Lets the queued items run, then joins the threads.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The process's shared pool, sized to the machine (at least two threads).
  static ThreadPool& Default();
  // Queues `work` on the shared pool; any thread.
  static void QueueUserWorkItem(std::function<void()> work);
  // Waits for the shared pool's items, without starting the pool where nothing made it yet.
  static void WaitSharedIdle();

  // Queues `work` on this pool; any thread.
  void Queue(std::function<void()> work);
  // Blocks until no item is queued or running; any thread but the pool's own.
  void WaitIdle();
  int threadCount() const { return static_cast<int>(threads_.size()); }

 private:
  void Work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  int running_ = 0;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  int started_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace engine
