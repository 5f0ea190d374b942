// XXTEA throughput in core cycles per byte. Each word of each round depends on the previous one
// through five single-cycle operations (shift, xor, add, xor, subtract), so the latency bound for
// large inputs is 6 rounds x 5 cycles / 4 bytes = 7.5 cycles per byte. Cycles come from the core
// clock measured before and after each benchmark (bench/core_clock.h; core_GHz is the mean,
// core_GHz_change the drift), not the time-stamp counter.
//
// In the same run, interleaved by size: the launcher's in-place decryption; the reference, a
// straightforward in-place loop as the cipher is usually written; and the byte-array overload,
// which adds one copy, and that copy alone (where the overload's extra time goes). Reported:
// core_cycles_per_byte, x_bound (cycles per byte / 7.5), MB/s (10^6 bytes per second; Google
// Benchmark's own bytes_per_second column is MiB/s), and for the in-place form the peak memory it
// adds for the ciphertext.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstring>
#include <numeric>

#include "bench/core_clock.h"
#include "crypto/xxtea.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Plain(std::size_t size) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(0));
  return bytes;
}

const Bytes kKey(16, 0x5a);
constexpr double kBoundCyclesPerByte = 7.5;

long PeakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The reference: the cipher's decryption as it is usually written, one word at a time with the
// key word looked up per position.
void ReferenceDecrypt(std::uint32_t* v, std::uint32_t n, const std::uint32_t* key) {
  constexpr std::uint32_t kDelta = 0x9E3779B9;
  std::uint32_t rounds = 6 + 52 / n;
  std::uint32_t sum = rounds * kDelta;
  std::uint32_t y = v[0];
  std::uint32_t z = 0;
  while (sum != 0) {
    std::uint32_t e = (sum >> 2) & 3;
    std::uint32_t p = n - 1;
    for (; p > 0; p--) {
      z = v[p - 1];
      y = v[p] -=
          (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
    }
    z = v[n - 1];
    y = v[0] -=
        (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
    sum -= kDelta;
  }
}

void Report(benchmark::State& state, double seconds, std::size_t bytes, double hz) {
  double perByte = seconds * hz / static_cast<double>(bytes);
  state.counters["core_cycles_per_byte"] = perByte;
  state.counters["x_bound"] = perByte / kBoundCyclesPerByte;
  state.counters["MB/s"] = static_cast<double>(bytes) / seconds / 1e6;
  state.counters["core_GHz"] = hz / 1e9;
}

// CopyOnly is the byte-array overload's copy alone: a fresh vector of the ciphertext's bytes.
enum class Form { InPlace, Reference, ByteArray, CopyOnly };

void Decrypt(benchmark::State& state, Form form) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const auto cipher = QuillmereMainTea::Encrypt(Plain(size), kKey);
  Bytes buffer;
  buffer.reserve(cipher.size());
  std::uint32_t keyWords[4];
  std::memcpy(keyWords, kKey.data(), 16);
  double seconds = 0;
  long peakGrowthKiB = 0;
  double hzBefore = qmbench::MeasureCoreHz();
  for (auto _ : state) {
    if (form == Form::InPlace || form == Form::Reference) {
      state.PauseTiming();
      buffer.assign(cipher.begin(), cipher.end());
      state.ResumeTiming();
    }
    long before = PeakRssKiB();
    auto start = std::chrono::steady_clock::now();
    if (form == Form::InPlace) {
      bool ok = QuillmereMainTea::DecryptInPlace(buffer, kKey);
      benchmark::DoNotOptimize(ok);
    } else if (form == Form::Reference) {
      ReferenceDecrypt(reinterpret_cast<std::uint32_t*>(buffer.data()),
                       static_cast<std::uint32_t>(buffer.size() / 4), keyWords);
      benchmark::DoNotOptimize(buffer.data());
    } else if (form == Form::ByteArray) {
      auto plain = QuillmereMainTea::Decrypt(cipher, kKey);
      benchmark::DoNotOptimize(plain);
    } else {
      Bytes copy = cipher;
      benchmark::DoNotOptimize(copy.data());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    peakGrowthKiB = std::max(peakGrowthKiB, PeakRssKiB() - before);
  }
  double hzAfter = qmbench::MeasureCoreHz();
  Report(state, seconds, state.iterations() * cipher.size(), (hzBefore + hzAfter) / 2);
  state.counters["core_GHz_change"] = (hzAfter - hzBefore) / 1e9;
  if (form == Form::InPlace) state.counters["peak_extra_KiB"] = static_cast<double>(peakGrowthKiB);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  constexpr int kRepetitions = 3;
  for (int mib : {1, 64}) {
    for (int rep = 0; rep < kRepetitions; ++rep) {
      auto suffix = "/" + std::to_string(mib) + "MiB/run" + std::to_string(rep);
      benchmark::RegisterBenchmark(("decrypt_in_place" + suffix).c_str(), Decrypt, Form::InPlace)
          ->Arg(mib)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("reference_in_place" + suffix).c_str(), Decrypt,
                                   Form::Reference)
          ->Arg(mib)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("decrypt_byte_array" + suffix).c_str(), Decrypt,
                                   Form::ByteArray)
          ->Arg(mib)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("copy_only" + suffix).c_str(), Decrypt, Form::CopyOnly)
          ->Arg(mib)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
