/*
 * Puts one failing item and fifty counting ones through a three-thread pool, then checks the
 * results once the pool is gone.
 */
#include "engine/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>

#include "testsupport/log_capture.h"

namespace engine {
namespace {

TEST(ThreadPool, RunsEveryItemOffTheCallingThreadAndSurvivesAFailingOne) {
  std::atomic<int> done{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
  qmtest::LogCapture log;
  {
    ThreadPool pool(3);
    EXPECT_EQ(pool.threadCount(), 3);
    // Queued first, so the fifty later items show that the pool keeps working after a failure.
    pool.Queue([] { throw std::runtime_error("worker failed"); });
    for (int i = 0; i < 50; ++i) {
      pool.Queue([&] {
        // Several pool threads insert into the set, so they need this lock; the checks at the end
        // do not, as the threads are joined by then.
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        ++done;
      });
    }
  }  // the destructor lets the queue drain
  EXPECT_EQ(done.load(), 50);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  EXPECT_EQ(log.count(LogType::Exception), 1);
}

}  // namespace
}  // namespace engine
