// Two figures of the resource manager's own work:
// - LoadAsset of an asset in a bundle that is already open, for a three-part resource path whose
//   bundle has five dependencies: the cost per call of the path split, the bundle name, the
//   registry and the dependency walk (and the bundle's own asset lookup).
// - The first start copying a 200 MiB base set out of the package into the last hot-fix
//   directory, from AceHotFixResManager::Init to its callback, interleaved in the same run with
//   shell references on the same files: `cp -r`; `cp -r` then `xxh128sum` of the copies (what
//   the start does, but neither checked while copying nor durable); that and `sync` of the
//   copies and their directory (durable, as the start is, but one file at a time); as the
//   parallel reference for a copy that runs files side by side, one `cp` per file all at once;
//   and, as the fair durable reference, the same files in plain system calls with the start's
//   promise in one batch: each copied and hashed (XXH3-128) on a thread of its own with its
//   write-out started, all synced at once (fdatasync on those threads), all renamed, then one
//   directory sync. The start checks every
//   file's size and XXH3-128 digest while it copies and syncs each file before its rename. Each
//   start runs in a forked child, so it meets fresh class-wide state.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <xxhash.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>

#include "engine/player.h"
#include "engine/resources.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "testsupport/child_process_timing.h"
#include "testsupport/package_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using QuillmereMain::AceHotFix::AceHotFixResManager;

void BM_LoadAssetInAnOpenBundle(benchmark::State& state) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::BaseSetSource(1);
  std::vector<std::string> parents;
  std::vector<qm::pack::BundleSource> bundles;
  for (int i = 0; i < 5; ++i) {
    parents.push_back("resources_dep" + std::to_string(i));
    bundles.push_back(qmtest::TextBundle(parents.back(), {{"A", "a"}}));
  }
  bundles.push_back(qmtest::TextBundle("resources_ui_main", {{"Panel", "panel"}}, parents));
  source.groups.push_back({"game", true, std::move(bundles)});
  fixture.WriteDirectory(source, fixture.lastDir());
  fixture.WritePackage(qmtest::BaseSetSource(1));
  engine::Player player(fixture.playerSettings());
  std::int32_t version = 0;
  AceHotFixResManager::RefreshAbCfg(version, fixture.lastDir().string());
  if (!AceHotFixResManager::LoadAsset<engine::TextAsset>("UI/Main/Panel")) {
    state.SkipWithError("the asset was not found");
    return;
  }
  for (auto _ : state) {
    auto asset = AceHotFixResManager::LoadAsset<engine::TextAsset>("UI/Main/Panel");
    benchmark::DoNotOptimize(asset);
  }
}
BENCHMARK(BM_LoadAssetInAnOpenBundle);

// The two base bundles of the build settings, 100 MiB of incompressible bytes each.
qm::pack::PackageSource LargeBaseSet() {
  auto source = qmtest::BaseSetSource(1);
  std::mt19937_64 random(11);
  for (auto& bundle : source.groups.front().bundles) {
    std::vector<std::uint8_t> bytes(100u << 20);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t word = random();
      std::memcpy(bytes.data() + i, &word, 8);
    }
    bundle.assets.push_back({"Large.bytes", "TextAsset", std::move(bytes)});
  }
  return source;
}

// Runs the first start's base-set check and copy in a child; the seconds it took, or -1.
double TimedFirstStartInChild(const qmtest::PackageFixture& fixture) {
  std::filesystem::remove_all(fixture.dataDir());
  return qmtest::ValueFromChild([&] {
    engine::Player player(fixture.playerSettings());
    bool done = false;
    auto begun = Clock::now();
    AceHotFixResManager::Init([&] { done = true; });
    while (!done && Clock::now() - begun < std::chrono::minutes(2)) {
      player.Tick();
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return done ? std::chrono::duration<double>(Clock::now() - begun).count() : -1.0;
  });
}

enum class After { Nothing, Hash, HashAndSync };

// `cp -r` of the package's streaming folder (the catalogue and the base set) into a new folder,
// then, as asked, `xxh128sum` of the copies and `sync` of the copies and the folder.
double TimedCopy(const qmtest::PackageFixture& fixture, After after = After::Nothing) {
  auto target = fixture.root() / "cp-target";
  std::filesystem::remove_all(target);
  std::string quoted = "'" + target.string() + "'";
  std::string command = "cp -r '" + (fixture.packageDir() / "streaming").string() + "' " + quoted;
  if (after != After::Nothing) command += " && xxh128sum " + quoted + "/* > /dev/null";
  if (after == After::HashAndSync) command += " && sync " + quoted + "/* " + quoted;
  auto begun = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - begun).count();
}

// One `cp` per file of the streaming folder, all started at once.
double TimedParallelCopy(const qmtest::PackageFixture& fixture) {
  auto target = fixture.root() / "cp-parallel-target";
  std::filesystem::remove_all(target);
  std::filesystem::create_directories(target);
  std::string command = "for f in '" + (fixture.packageDir() / "streaming").string() +
                        "'/*; do cp \"$f\" '" + target.string() + "'/ & done; wait";
  auto begun = Clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double>(Clock::now() - begun).count();
}

// The batched durable copy in plain system calls; the seconds it took, or -1 on a failure.
double TimedBatchedDurableCopy(const qmtest::PackageFixture& fixture) {
  auto target = fixture.root() / "batch-target";
  std::filesystem::remove_all(target);
  auto begun = Clock::now();
  std::filesystem::create_directories(target);
  std::vector<std::filesystem::path> sources;
  for (const auto& file : std::filesystem::directory_iterator(fixture.packageDir() / "streaming"))
    sources.push_back(file.path());
  std::vector<int> fds(sources.size(), -1);
  std::vector<XXH128_hash_t> digests(sources.size());
  std::vector<char> ok(sources.size(), 0);  // one byte each: threads write them at once
  auto part = [&](std::size_t i) { return target / (sources[i].filename().string() + ".part"); };
  {
    std::vector<std::jthread> copiers;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      copiers.emplace_back([&, i] {
        int in = ::open(sources[i].c_str(), O_RDONLY | O_CLOEXEC);
        fds[i] = ::open(part(i).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (in < 0 || fds[i] < 0) return;
        XXH3_state_t* hash = XXH3_createState();
        XXH3_128bits_reset(hash);
        std::vector<char> buffer(1 << 20);
        bool written = true;
        for (ssize_t got = ::read(in, buffer.data(), buffer.size()); got != 0;
             got = ::read(in, buffer.data(), buffer.size())) {
          if (got < 0 || ::write(fds[i], buffer.data(), static_cast<std::size_t>(got)) != got) {
            written = false;
            break;
          }
          XXH3_128bits_update(hash, buffer.data(), static_cast<std::size_t>(got));
          ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
        }
        digests[i] = XXH3_128bits_digest(hash);
        XXH3_freeState(hash);
        ::close(in);
        ok[i] = written;
      });
    }
  }
  {
    std::vector<std::jthread> syncers;
    for (std::size_t i = 0; i < sources.size(); ++i) {
      syncers.emplace_back([&, i] {
        if (fds[i] < 0) return;
        ok[i] = ok[i] && ::fdatasync(fds[i]) == 0;
        ok[i] = ::close(fds[i]) == 0 && ok[i];
      });
    }
  }
  bool all = true;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    all = all && ok[i] && ::rename(part(i).c_str(), (target / sources[i].filename()).c_str()) == 0;
  }
  int dir = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  all = all && dir >= 0 && ::fsync(dir) == 0;
  if (dir >= 0) ::close(dir);
  double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
  benchmark::DoNotOptimize(digests);
  return all ? seconds : -1;
}

void BM_FirstStartCopies200MiB(benchmark::State& state) {
  static qmtest::PackageFixture fixture;
  static const auto built = fixture.WritePackage(LargeBaseSet());
  benchmark::DoNotOptimize(built);
  TimedCopy(fixture);  // the package's files in the page cache for both
  double ours = 0;
  double theirs = 0;
  double hashed = 0;
  double synced = 0;
  double parallel = 0;
  double batched = 0;
  for (auto _ : state) {
    double seconds = TimedFirstStartInChild(fixture);
    if (seconds < 0) {
      state.SkipWithError("the first start did not finish");
      return;
    }
    state.SetIterationTime(seconds);
    ours += seconds;
    theirs += TimedCopy(fixture);
    hashed += TimedCopy(fixture, After::Hash);
    synced += TimedCopy(fixture, After::HashAndSync);
    parallel += TimedParallelCopy(fixture);
    double batch = TimedBatchedDurableCopy(fixture);
    if (batch < 0) {
      state.SkipWithError("the batched reference copy failed");
      return;
    }
    batched += batch;
  }
  double n = static_cast<double>(state.iterations());
  state.counters["start_ms"] = 1e3 * ours / n;
  state.counters["cp_ms"] = 1e3 * theirs / n;
  state.counters["ratio"] = ours / theirs;
  state.counters["cp_hash_ms"] = 1e3 * hashed / n;
  state.counters["ratio_cp_hash"] = ours / hashed;
  state.counters["cp_hash_sync_ms"] = 1e3 * synced / n;
  state.counters["ratio_cp_hash_sync"] = ours / synced;
  state.counters["cp_parallel_ms"] = 1e3 * parallel / n;
  state.counters["ratio_parallel"] = ours / parallel;
  state.counters["batch_durable_ms"] = 1e3 * batched / n;
  state.counters["ratio_batch_durable"] = ours / batched;
}
BENCHMARK(BM_FirstStartCopies200MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
