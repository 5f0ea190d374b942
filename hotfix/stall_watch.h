// StallWatch: whether a transfer's byte count has stood still for longer than a bound, from the
// frame clock. The download jobs abort a transfer that it finds stalled; one that moves at all,
// however slowly, is never one. One object per watched transfer; main thread.
#pragma once

#include <cstdint>

namespace QuillmereMain::AceHotFix::internal {

class StallWatch {
 public:
  // Watches from `now` as if `bytes` had just arrived.
  void Restart(double now, std::uint64_t bytes = 0) {
    since_ = now;
    bytes_ = bytes;
  }
  // True when `bytes` is what it was for longer than `boundSeconds` up to `now`; a change
  // restarts the clock.
  bool Stalled(std::uint64_t bytes, double now, double boundSeconds) {
    if (bytes != bytes_) {
      Restart(now, bytes);
      return false;
    }
    return now - since_ > boundSeconds;
  }

 private:
  double since_ = 0;
  std::uint64_t bytes_ = 0;
};

}  // namespace QuillmereMain::AceHotFix::internal
