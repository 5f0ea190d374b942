#include "engine/receive_rate_limit.h"

#include <algorithm>
#include <cmath>

namespace engine {

namespace {

// The most the allowance saves up while nothing arrives: a twentieth of a second at the bound.
double MostSaved(std::uint64_t bytesPerSecond) {
  return static_cast<double>(bytesPerSecond) / 20.0;
}

}  // namespace

ReceiveRateLimit::ReceiveRateLimit(std::uint64_t bytesPerSecond)
    : bytes_per_second_(bytesPerSecond),
      allowance_(MostSaved(bytesPerSecond)),
      refilled_(Clock::now()) {}

void ReceiveRateLimit::Set(std::uint64_t bytesPerSecond) {
  std::lock_guard lock(mutex_);
  Refill(Clock::now());
  bytes_per_second_ = bytesPerSecond;
  allowance_ = std::min(allowance_, MostSaved(bytesPerSecond));
}

std::uint64_t ReceiveRateLimit::Get() const {
  std::lock_guard lock(mutex_);
  return bytes_per_second_;
}

void ReceiveRateLimit::Refill(Clock::time_point now) {
  double seconds = std::chrono::duration<double>(now - refilled_).count();
  refilled_ = now;
  allowance_ = std::min(allowance_ + seconds * static_cast<double>(bytes_per_second_),
                        MostSaved(bytes_per_second_));
}

bool ReceiveRateLimit::Take(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  if (bytes_per_second_ == 0) return true;
  Refill(Clock::now());
  if (allowance_ <= 0) return false;
  allowance_ -= static_cast<double>(bytes);
  return true;
}

std::chrono::nanoseconds ReceiveRateLimit::Wait() {
  std::lock_guard lock(mutex_);
  if (bytes_per_second_ == 0) return std::chrono::nanoseconds(0);
  Refill(Clock::now());
  if (allowance_ > 0) return std::chrono::nanoseconds(0);
  // Just past the moment the allowance turns positive again.
  return std::chrono::nanoseconds(static_cast<std::int64_t>(std::ceil(
                                      -allowance_ * 1e9 / static_cast<double>(bytes_per_second_))) +
                                  1);
}

}  // namespace engine
