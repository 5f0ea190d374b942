// The core's clock, measured rather than assumed: a chain of dependent adds (one cycle each on
// every x86-64 and ARM64 core) is timed. The time-stamp counter ticks at a fixed rate that may
// differ from the core's, so it is not used for cycle counts. Both the chain and the work it is set
// against are timed in this thread's CPU time, not wall time: on a machine shared with other work a
// thread is descheduled now and then, and wall time would count those gaps as cycles (a clock
// measured that way under load came out at 1.4 GHz for a 3.2 GHz core). Benchmarks take the
// clock before and after their runs and report both, so that a change of clock shows.
#pragma once

#include <time.h>

#include <algorithm>
#include <cstdint>

namespace qmbench {

// Seconds of CPU time this thread has used.
inline double ThreadSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Cycles per second of the core this thread runs on, best of `runs` short runs (a short run is
// less likely to span a change of clock or an interrupt).
inline double MeasureCoreHz(int runs = 40) {
  constexpr std::uint64_t kBlocks = 100'000;  // 32 adds each, about a millisecond
  double best = 0;
  for (int run = 0; run < runs; ++run) {
    std::uint64_t x = 0;
    double start = ThreadSeconds();
    for (std::uint64_t i = 0; i < kBlocks; ++i) {
#if defined(__x86_64__)
      asm volatile(
          ".rept 32\n\t"
          "add $1, %0\n\t"
          ".endr"
          : "+r"(x));
#elif defined(__aarch64__)
      asm volatile(
          ".rept 32\n\t"
          "add %0, %0, #1\n\t"
          ".endr"
          : "+r"(x));
#else
      // Each add is kept apart by the empty asm, so the 32 stay a dependent chain.
      for (int add = 0; add < 32; ++add) {
        x += 1;
        asm volatile("" : "+r"(x));
      }
#endif
    }
    best = std::max(best, static_cast<double>(kBlocks * 32) / (ThreadSeconds() - start));
  }
  return best;
}

}  // namespace qmbench
