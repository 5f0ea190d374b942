// XXTEA throughput in core cycles per byte. Each word of each round depends on the previous one
// through five single-cycle operations (shift, xor, add, xor, subtract), so the latency bound for
// large inputs is 6 rounds x 5 cycles / 4 bytes = 7.5 cycles per byte. Cycles come from the core
// clock measured before and after each benchmark (bench/core_clock.h; core_GHz is the mean,
// core_GHz_change the drift), not the time-stamp counter. Each call is timed in the thread's CPU
// time and set against the clock measured just before and after it, and the median call counts,
// so that the figures hold on a machine busy with other work whose clock drifts.
//
// In the same run, interleaved by size: the launcher's in-place decryption; the reference, a
// straightforward in-place loop as the cipher is usually written; and the byte-array overload,
// which adds one copy into a fresh buffer, that copy alone (where the overload's extra time goes)
// and a plain vector copy for comparison. Reported: core_cycles_per_byte, x_bound (cycles per byte
// / 7.5), x_in_place (against the in-place form of the same size and repetition), MB/s (10^6 bytes
// per second; Google Benchmark's own bytes_per_second column is MiB/s), and for the in-place form
// the peak memory it adds for the ciphertext.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>

#include "bench/core_clock.h"
#include "crypto/xxtea.h"
#include "engine/large_buffer.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Plain(std::size_t size) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(0));
  return bytes;
}

const Bytes kKey(16, 0x5a);
constexpr double kBoundCyclesPerByte = 7.5;
constexpr int kClockRuns = 8;  // about 8 ms of clock measurement on each side of a call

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

void Report(benchmark::State& state, double cyclesPerByte, double hz) {
  state.counters["core_cycles_per_byte"] = cyclesPerByte;
  state.counters["x_bound"] = cyclesPerByte / kBoundCyclesPerByte;
  state.counters["MB/s"] = hz / cyclesPerByte / 1e6;
  state.counters["core_GHz"] = hz / 1e9;
}

// CopyOnly is the byte-array overload's copy alone, into room reserved for one fill; PlainCopy is
// a plain copy into a fresh vector, which pays a page fault for every 4 KiB of a large buffer.
enum class Form { InPlace, Reference, ByteArray, CopyOnly, PlainCopy };

// The median in-place call of the latest run, in core cycles per byte, by size, for the other
// forms' x_in_place.
std::map<std::int64_t, double> inPlaceCycles;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void Decrypt(benchmark::State& state, Form form) {
  const auto size = static_cast<std::size_t>(state.range(0)) << 20;
  const auto cipher = QuillmereMainTea::Encrypt(Plain(size), kKey);
  Bytes buffer;
  buffer.reserve(cipher.size());
  std::uint32_t keyWords[4];
  std::memcpy(keyWords, kKey.data(), 16);
  std::vector<double> cyclesPerByte;
  double hzSum = 0;
  long peakGrowthKiB = 0;
  double hzFirst = qmbench::MeasureCoreHz(kClockRuns);
  for (auto _ : state) {
    if (form == Form::InPlace || form == Form::Reference) {
      state.PauseTiming();
      buffer.assign(cipher.begin(), cipher.end());
      state.ResumeTiming();
    }
    state.PauseTiming();
    double hz = qmbench::MeasureCoreHz(kClockRuns);
    state.ResumeTiming();
    long before = PeakRssKiB();
    double start = qmbench::ThreadSeconds();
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
    } else if (form == Form::CopyOnly) {
      Bytes copy;
      engine::ReserveForFill(copy, cipher.size());
      copy.assign(cipher.begin(), cipher.end());
      benchmark::DoNotOptimize(copy.data());
    } else {
      Bytes copy = cipher;
      benchmark::DoNotOptimize(copy.data());
    }
    double seconds = qmbench::ThreadSeconds() - start;
    peakGrowthKiB = std::max(peakGrowthKiB, PeakRssKiB() - before);
    state.PauseTiming();
    hz = (hz + qmbench::MeasureCoreHz(kClockRuns)) / 2;
    state.ResumeTiming();
    cyclesPerByte.push_back(seconds * hz / static_cast<double>(cipher.size()));
    hzSum += hz;
  }
  double hzLast = qmbench::MeasureCoreHz(kClockRuns);
  double median = Median(cyclesPerByte);
  Report(state, median, hzSum / static_cast<double>(cyclesPerByte.size()));
  state.counters["core_GHz_change"] = (hzLast - hzFirst) / 1e9;
  if (form == Form::InPlace) {
    inPlaceCycles[state.range(0)] = median;
    state.counters["peak_extra_KiB"] = static_cast<double>(peakGrowthKiB);
  } else if (auto inPlace = inPlaceCycles.find(state.range(0)); inPlace != inPlaceCycles.end()) {
    state.counters["x_in_place"] = median / inPlace->second;
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  constexpr int kRepetitions = 3;
  for (int mib : {1, 64}) {
    const int iterations = mib == 1 ? 41 : 5;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      auto suffix = "/" + std::to_string(mib) + "MiB/run" + std::to_string(rep);
      benchmark::RegisterBenchmark(("decrypt_in_place" + suffix).c_str(), Decrypt, Form::InPlace)
          ->Arg(mib)
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("reference_in_place" + suffix).c_str(), Decrypt,
                                   Form::Reference)
          ->Arg(mib)
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("decrypt_byte_array" + suffix).c_str(), Decrypt,
                                   Form::ByteArray)
          ->Arg(mib)
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("copy_only" + suffix).c_str(), Decrypt, Form::CopyOnly)
          ->Arg(mib)
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("plain_copy" + suffix).c_str(), Decrypt, Form::PlainCopy)
          ->Arg(mib)
          ->Iterations(iterations)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
