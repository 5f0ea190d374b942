// The core's clock, measured rather than assumed: a chain of dependent adds (one cycle each on
// every x86-64 core) is timed with the steady clock. The time-stamp counter ticks at a fixed
// rate that may differ from the core's, so it is not used for cycle counts. Benchmarks take the
// clock before and after their runs and report both, so that a change of clock shows.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace qmbench {

// Cycles per second of the core this thread runs on, best of a few short runs.
inline double MeasureCoreHz() {
  constexpr std::uint64_t kBlocks = 4'000'000;  // 32 adds each
  double best = 0;
  for (int run = 0; run < 5; ++run) {
    std::uint64_t x = 0;
    auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < kBlocks; ++i) {
#if defined(__x86_64__)
      asm volatile(
          ".rept 32\n\t"
          "add $1, %0\n\t"
          ".endr"
          : "+r"(x));
#else
      x += 32;
#endif
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    best = std::max(best, static_cast<double>(kBlocks * 32) / seconds);
  }
  return best;
}

}  // namespace qmbench
