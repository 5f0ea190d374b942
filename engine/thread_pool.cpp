#include "engine/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>

#include "engine/log.h"

namespace engine {

ThreadPool::ThreadPool(int threads) {
  int count = std::max(1, threads);
  threads_.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) threads_.emplace_back([this] { Work(); });
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [&] { return started_ == count; });
}

ThreadPool::~ThreadPool() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a worker about to sleep cannot miss the wake-up.
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& thread : threads_) thread.join();
}

namespace {
std::atomic<ThreadPool*> shared_pool{nullptr};
}  // namespace

ThreadPool& ThreadPool::Default() {
  static ThreadPool pool(std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
  shared_pool.store(&pool, std::memory_order_release);
  return pool;
}

void ThreadPool::WaitSharedIdle() {
  if (ThreadPool* pool = shared_pool.load(std::memory_order_acquire)) pool->WaitIdle();
}

void ThreadPool::QueueUserWorkItem(std::function<void()> work) {
  Default().Queue(std::move(work));
}

void ThreadPool::Queue(std::function<void()> work) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(work));
  }
  wake_.notify_one();
}

void ThreadPool::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

void ThreadPool::Work() {
  {
    std::lock_guard lock(mutex_);
    ++started_;
  }
  idle_.notify_all();
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      work = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    try {
      work();
    } catch (const std::exception& error) {
      Log::Exception(error);
    } catch (...) {
      Log::Exception("a worker step failed with an unknown error");
    }
    work = nullptr;
    {
      std::lock_guard lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}

}  // namespace engine
