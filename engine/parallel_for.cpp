#include "engine/parallel_for.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace engine {

unsigned ParallelThreads() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void ParallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t)>& piece) {
  if (threads == 0) threads = ParallelThreads();
  std::size_t helpers = std::min<std::size_t>(threads, count);
  helpers = helpers == 0 ? 0 : helpers - 1;
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  std::size_t failed_piece = count;
  auto work = [&] {
    for (std::size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      try {
        piece(i);
      } catch (...) {
        std::lock_guard lock(failure_mutex);
        if (i < failed_piece) {
          failed_piece = i;
          failure = std::current_exception();
        }
      }
    }
  };
  std::vector<std::jthread> workers;
  workers.reserve(helpers);
  // A thread that cannot be started leaves its share to the others, so that every piece still
  // runs and only the pieces' own exceptions come out.
  try {
    for (std::size_t t = 0; t < helpers; ++t) workers.emplace_back(work);
  } catch (const std::system_error&) {
  }
  work();
  workers.clear();  // joins
  if (failure) std::rethrow_exception(failure);
}

}  // namespace engine
