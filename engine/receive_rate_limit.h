// ReceiveRateLimit: a bound on the bytes per second that the transfers holding it receive in all,
// which the update code may change at any time from any thread (a player's settings hand it to
// every request; see PlayerSettings::receiveRateLimit). The transport spreads it evenly over the
// transfers running under it and applies a change on its next turn, also to transfers already
// running.
#pragma once

#include <atomic>
#include <cstdint>

namespace engine {

class ReceiveRateLimit {
 public:
  // 0 is no bound.
  explicit ReceiveRateLimit(std::uint64_t bytesPerSecond = 0) : bytes_per_second_(bytesPerSecond) {}
  ReceiveRateLimit(const ReceiveRateLimit&) = delete;
  ReceiveRateLimit& operator=(const ReceiveRateLimit&) = delete;

  void Set(std::uint64_t bytesPerSecond) {
    bytes_per_second_.store(bytesPerSecond, std::memory_order_relaxed);
  }
  std::uint64_t Get() const { return bytes_per_second_.load(std::memory_order_relaxed); }

  // The transport's count of running transfers under this bound, each of which gets its share.
  void Join() { running_.fetch_add(1, std::memory_order_relaxed); }
  void Leave() { running_.fetch_sub(1, std::memory_order_relaxed); }
  // What one running transfer may receive per second now (0: no bound).
  std::uint64_t Share() const {
    std::uint64_t limit = Get();
    if (limit == 0) return 0;
    std::uint64_t running = running_.load(std::memory_order_relaxed);
    return running <= 1 ? limit : (limit + running - 1) / running;
  }

 private:
  std::atomic<std::uint64_t> bytes_per_second_;
  std::atomic<std::uint64_t> running_{0};
};

}  // namespace engine
