// ReceiveRateLimit: a bound on the bytes per second that the transfers holding it receive in all,
// which the update code may change at any time from any thread (a player's settings hand it to
// every request; see PlayerSettings::receiveRateLimit).
//
// It is one allowance shared by every transfer under it, refilled at the bound and holding at
// most a twentieth of a second's worth, so that the bound holds over many small files as well as
// over one large one. The transport asks it before it takes in each piece of a body, holds the
// piece and pauses that transfer while the allowance is spent, and goes on once Wait has passed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace engine {

class ReceiveRateLimit {
 public:
  // 0 is no bound.
  explicit ReceiveRateLimit(std::uint64_t bytesPerSecond = 0);
  ReceiveRateLimit(const ReceiveRateLimit&) = delete;
  ReceiveRateLimit& operator=(const ReceiveRateLimit&) = delete;

  void Set(std::uint64_t bytesPerSecond);
  std::uint64_t Get() const;

  // Counts `bytes` just received against the allowance and answers true, or answers false and
  // counts nothing while the allowance is spent. A piece may overdraw it; later pieces then wait
  // until it is paid back.
  bool Take(std::size_t bytes);
  // How long until Take answers true again: zero when it does now.
  std::chrono::nanoseconds Wait();

 private:
  using Clock = std::chrono::steady_clock;
  void Refill(Clock::time_point now);

  mutable std::mutex mutex_;
  std::uint64_t bytes_per_second_;
  double allowance_;  // bytes; negative while overdrawn
  Clock::time_point refilled_;
};

}  // namespace engine
