// SHA-256 in core cycles per byte on one core, against `sha256sum` over the same bytes in the same
// run. Ours is timed three ways: engine::Sha256 over a buffer in memory, fed in the 256 KiB pieces
// a transfer hands it; the same over the 64 KiB pieces a check reads; and ReadFileContent (the
// check of `quillmere verify` and self-heal) over a file in the page cache. The reference is
// `sha256sum` over that file, pinned to one core (taskset), its processor time (user and system)
// taken from the child's resource use. Cycles come from the core clock measured before and after
// each benchmark (bench/core_clock.h), never from time-stamp ticks. Reported: core_cycles_per_byte
// and MB/s; the ratio ours/sha256sum is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "bench/core_clock.h"
#include "engine/content_digest.h"
#include "engine/sha256.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

namespace {

constexpr std::size_t kBytes = 256u << 20;

struct World {
  qmtest::TempDir dir;
  std::vector<std::uint8_t> bytes = qmtest::PatternBytes(kBytes, 7);
  std::string file = (dir / "data.bin").string();
  std::string expected;
  std::map<std::string, double> cyclesPerByte;

  World() {
    qmtest::WriteFileBytes(file, bytes);
    expected = engine::Sha256Hex(bytes);
  }
};

World* world = nullptr;

double ChildrenCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  auto seconds = [](const timeval& value) {
    return static_cast<double>(value.tv_sec) + static_cast<double>(value.tv_usec) * 1e-6;
  };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void Report(benchmark::State& state, const std::string& name, double cpuSeconds, double hzBefore) {
  double hz = (hzBefore + qmbench::MeasureCoreHz()) / 2;
  double cycles = cpuSeconds * hz / static_cast<double>(kBytes);
  state.counters["core_cycles_per_byte"] = cycles;
  state.counters["core_GHz"] = hz / 1e9;
  state.counters["MB/s"] = static_cast<double>(kBytes) / cpuSeconds / 1e6;
  world->cyclesPerByte[name] = cycles;
}

void InMemory(benchmark::State& state, std::size_t piece) {
  double hz = qmbench::MeasureCoreHz();
  double best = 1e9;
  for (auto _ : state) {
    double start = qmbench::ThreadSeconds();
    engine::Sha256 digest;
    for (std::size_t at = 0; at < kBytes; at += piece) {
      digest.Update({world->bytes.data() + at, std::min(piece, kBytes - at)});
    }
    std::string text = digest.HexText();
    best = std::min(best, qmbench::ThreadSeconds() - start);
    if (text != world->expected) state.SkipWithError("wrong digest");
  }
  Report(state, "memory_" + std::to_string(piece >> 10) + "KiB", best, hz);
}

void FileCheck(benchmark::State& state) {
  double hz = qmbench::MeasureCoreHz();
  double best = 1e9;
  for (auto _ : state) {
    double start = qmbench::ThreadSeconds();
    auto content = engine::ReadFileContent(world->file, [](std::uint64_t) {
      return engine::DigestKinds{.xxh128 = false, .sha256 = true};
    });
    best = std::min(best, qmbench::ThreadSeconds() - start);
    if (!content || content->sha256 != world->expected) state.SkipWithError("wrong digest");
  }
  Report(state, "file_check", best, hz);
}

void Sha256sum(benchmark::State& state) {
  double hz = qmbench::MeasureCoreHz();
  double best = 1e9;
  const std::string command =
      "taskset -c 0 sha256sum '" + world->file + "' > '" + world->file + ".sum'";
  for (auto _ : state) {
    double before = ChildrenCpuSeconds();
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
    best = std::min(best, ChildrenCpuSeconds() - before);
  }
  Report(state, "sha256sum", best, hz);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World setup;
  world = &setup;
  benchmark::RegisterBenchmark("sha256/memory_256KiB", InMemory, std::size_t{256} << 10)
      ->Iterations(5);
  benchmark::RegisterBenchmark("sha256/memory_64KiB", InMemory, std::size_t{64} << 10)
      ->Iterations(5);
  benchmark::RegisterBenchmark("sha256/file_check", FileCheck)->Iterations(5);
  benchmark::RegisterBenchmark("sha256/sha256sum", Sha256sum)->Iterations(5);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto reference = setup.cyclesPerByte.find("sha256sum");
  if (reference != setup.cyclesPerByte.end()) {
    for (const auto& [name, cycles] : setup.cyclesPerByte) {
      std::printf("%s: %.3f core cycles per byte, %.3f of sha256sum's %.3f\n", name.c_str(), cycles,
                  cycles / reference->second, reference->second);
    }
  }
  world = nullptr;
  return 0;
}
