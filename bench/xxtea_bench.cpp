// XXTEA throughput. Each word of each round depends on the previous one through five single-cycle
// operations (shift, xor, add, xor, subtract), so the latency bound for large inputs is about
// 6 rounds x 5 cycles / 4 bytes = 7.5 cycles per byte. Reported: cycles per byte (time-stamp
// counter), MB/s, and the peak memory the in-place form adds for a 64 MiB ciphertext.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <x86intrin.h>

#include <numeric>

#include "crypto/xxtea.h"

namespace {

std::vector<std::uint8_t> Plain(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(0));
  return bytes;
}

const std::vector<std::uint8_t> kKey(16, 0x5a);

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

void BM_DecryptInPlace(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const auto cipher = QuillmereMainTea::Encrypt(Plain(size), kKey);
  std::vector<std::uint8_t> buffer;
  buffer.reserve(cipher.size());
  std::uint64_t cycles = 0;
  long peak_growth_kib = 0;
  for (auto _ : state) {
    state.PauseTiming();
    buffer.assign(cipher.begin(), cipher.end());
    long before = PeakRssKiB();
    state.ResumeTiming();
    std::uint64_t start = __rdtsc();
    bool ok = QuillmereMainTea::DecryptInPlace(buffer, kKey);
    cycles += __rdtsc() - start;
    benchmark::DoNotOptimize(ok);
    peak_growth_kib = std::max(peak_growth_kib, PeakRssKiB() - before);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
  state.counters["cycles_per_byte"] =
      static_cast<double>(cycles) / static_cast<double>(state.iterations() * cipher.size());
  state.counters["peak_extra_KiB"] = static_cast<double>(peak_growth_kib);
}
BENCHMARK(BM_DecryptInPlace)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_DecryptByteArray(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const auto cipher = QuillmereMainTea::Encrypt(Plain(size), kKey);
  for (auto _ : state) {
    auto plain = QuillmereMainTea::Decrypt(cipher, kKey);
    benchmark::DoNotOptimize(plain);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * cipher.size()));
}
BENCHMARK(BM_DecryptByteArray)->Arg(1)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
