// Calls per second of the number display texts, on a varied spread of inputs.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "engine/culture.h"
#include "services/s_util.h"

namespace {

// The last entry is the largest std::int64_t, so the widest positive value is formatted along with
// small and negative ones.
constexpr std::array<std::int64_t, 8> kIntegers = {
    7, 1234, 98765, -4567890, 1234567890123, 999999999, -12, 9223372036854775807};
constexpr std::array<double, 8> kDoubles = {3.14159, -1.999,      1234.5678, 0.29,
                                            4.35,    -98765.4321, 1e-3,      123456789.987};

void BM_ToKMBTUnitStringL(benchmark::State& state) {
  engine::Culture::SetCurrent("en-US");
  std::size_t i = 0;
  for (auto _ : state) {
    // The index wraps modulo the array size, so call 9 (i = 8) takes kIntegers[0] again;
    // DoNotOptimize keeps the unused result from being optimized away.
    benchmark::DoNotOptimize(SUtil::ToKMBTUnitStringL(kIntegers[i++ % kIntegers.size()]));
  }
  // One call per iteration, so items per second reads as calls per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToKMBTUnitStringL);

void BM_NumberToString(benchmark::State& state) {
  engine::Culture::SetCurrent("en-US");
  const auto keep = static_cast<std::int32_t>(state.range(0));
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(SUtil::NumberToString(kDoubles[i++ % kDoubles.size()], keep, true));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NumberToString)->Arg(2)->Arg(6);

void BM_ToThousandsTagString(benchmark::State& state) {
  engine::Culture::SetCurrent("en-US");
  std::size_t i = 0;
  for (auto _ : state) {
    // Scaling lifts six of the eight inputs to a magnitude of 1000 or more (3.14159 becomes
    // 3141.59), against three unscaled; 0.29 becomes only 290.
    benchmark::DoNotOptimize(SUtil::ToThousandsTagString(kDoubles[i++ % kDoubles.size()] * 1000));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ToThousandsTagString);

}  // namespace

BENCHMARK_MAIN();
