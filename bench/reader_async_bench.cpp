// The asynchronous bundle reader on 20 encrypted bundles of 16 MiB from local storage: MB/s of
// the whole load (10^6 bytes per second), and the main thread's work per frame while it runs
// (mean and worst frame, in ms), with the player ticking as fast as it can (unpaced) and at 60
// frames a second as a game runs (paced; the main thread sleeps out the rest of each frame).
//
// Its reference, run in the same iteration right after it: the same file work on two plain
// threads that each take the next bundle as soon as their last one is done (read the file,
// decrypt it in place, open the bundle from the bytes), with no batch barrier, no hand-off to the
// main thread and no frames. Reported as two_threads_MB/s and x_two_threads (reader time over
// reference time). The same again while the main thread runs frames as in the reader's run
// (two_threads_ticking_MB/s): unpaced, a main thread that never sleeps takes a core that the
// workers then share on a busy machine, and this shows how much of the gap that alone makes.
// And the same two threads with the reader's batch rule alone (two_threads_batched_MB/s): both
// threads finish their bundle of a pair before either starts on the next pair. The reader keeps
// that rule (a batch of two must finish before the next reaches the engine) and at most two
// files' bytes, so this is the figure it can approach; the gap to it is the reader's own cost.
// Kept (two_threads_keeping_MB/s, and with the pair rule two_threads_batched_keeping_MB/s): each
// opened bundle stays open until the run ends, as the reader's registry keeps its bundles, so
// every file is read into fresh memory instead of memory the last bundle just gave back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <memory>
#include <thread>

#include "crypto/xxtea.h"
#include "engine/asset_bundle.h"
#include "engine/bundle_builder.h"
#include "engine/bundle_container.h"
#include "engine/clock.h"
#include "engine/player.h"
#include "engine/safe_write.h"
#include "hotfix/ace_hot_fix_host.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/ace_load_async.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "strings/main_const.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

namespace {

using QuillmereMain::AceHotFix::AceHotFixHost;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::AceLoadAsync;
namespace fs = std::filesystem;

constexpr int kBundles = 20;
constexpr std::size_t kBundleBytes = 16u << 20;

// The reference: every entry's file read, decrypted and opened on two threads with no barrier,
// or with `batched` in pairs that both threads finish before the next pair. False when any entry
// fails, so that a broken reference cannot pass for a fast one. With `ticking`, the calling
// thread runs that player's frames until both threads are done.
bool TwoThreads(const std::vector<std::shared_ptr<AceHotFixResManager::AbInfo>>& entries,
                const std::vector<std::uint8_t>& key, engine::Player* ticking, bool paced,
                bool batched = false, bool keep = false) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> ok{true};
  std::barrier pair(2);
  std::vector<std::unique_ptr<engine::BundleContainer>> kept(entries.size());
  auto one = [&](std::size_t i) {
    auto bytes = engine::ReadWholeFile(entries[i]->resPath);
    if (!QuillmereMainTea::DecryptInPlace(bytes, key)) ok = false;
    std::vector<engine::AssetBundle::AssetEntry> assets;
    std::string error;
    auto container = engine::AssetBundle::OpenChecked(
        [&bytes] { return engine::BundleContainer::OpenBytes(std::move(bytes)); }, assets, error);
    if (!container) ok = false;
    if (keep) kept[i] = std::move(container);
  };
  auto work = [&] {
    if (!batched) {
      for (std::size_t i = next++; i < entries.size(); i = next++) one(i);
      return;
    }
    // Pairs in order: this thread takes one entry of each pair, then waits for the other's.
    std::size_t self = next++;
    for (std::size_t i = self; i < entries.size(); i += 2) {
      one(i);
      if (i + 2 < entries.size()) {
        pair.arrive_and_wait();
      }
    }
    pair.arrive_and_drop();
  };
  std::atomic<int> running{2};
  auto worker = [&] {
    work();
    --running;
  };
  std::thread first(worker);
  std::thread second(worker);
  // The main thread meanwhile runs frames as the reader's run does, when asked to.
  for (auto next = std::chrono::steady_clock::now(); ticking && running > 0;) {
    ticking->Tick();
    if (paced) {
      next += std::chrono::microseconds(16667);
      std::this_thread::sleep_until(next);
    }
  }
  first.join();
  second.join();
  return ok;
}

void BM_ReaderEncryptedBundles(benchmark::State& state) {
  const bool paced = state.range(0) != 0;
  qmtest::TempDir dir;
  auto settings = qm::pack::BuildSettings::Default();
  qm::pack::WriteLauncherResources(settings, dir / "package" / "resources");
  engine::Player player(
      engine::PlayerSettings{.packagePath = dir / "package", .persistentDataPath = dir / "data"});
  fs::create_directories(AceHotFixResManager::HotFixCurDir());
  AceHotFixResManager::FixHost =
      engine::GameObject::Create("reader host")->AddComponent<AceHotFixHost>();
  std::vector<std::shared_ptr<AceHotFixResManager::AbInfo>> entries;
  {
    engine::BundleBuilder builder;
    builder.Add("payload.bin", "TextAsset", qmtest::PatternBytes(kBundleBytes - 4096, 11));
    auto encrypted = QuillmereMainTea::Encrypt(builder.Build(), settings.mainKey);
    for (int i = 0; i < kBundles; ++i) {
      auto info = std::make_shared<AceHotFixResManager::AbInfo>();
      info->name = "bundle" + std::to_string(i);
      info->group = "g";
      info->md5 = "r" + std::to_string(i);
      info->ent = true;
      info->resPath =
          (fs::path(AceHotFixResManager::HotFixCurDir()) / (info->md5 + ".bin")).string();
      info->length = static_cast<std::int64_t>(encrypted.size());
      qmtest::WriteFileBytes(info->resPath, encrypted);
      entries.push_back(info);
    }
  }
  // Over all iterations: the load times of each side, and the frames.
  double readerSeconds = 0;
  double referenceSeconds = 0;
  double tickingSeconds = 0;
  double batchedSeconds = 0;
  double keptSeconds = 0;
  double batchedKeptSeconds = 0;
  double worst = 0;
  double sum = 0;
  std::int64_t frames = 0;
  std::int64_t bytes = 0;
  for (auto _ : state) {
    for (const auto& [name, bundle] : AceHotFixResManager::LoadedAbRes) {
      if (bundle) bundle->Unload(true);
    }
    AceHotFixResManager::LoadedAbRes.clear();
    AceHotFixResManager::AbPathInfos.clear();
    for (const auto& info : entries) AceHotFixResManager::AbPathInfos.add(info);
    bool done = false;
    bool ok = false;
    AceLoadAsync reader({"g"}, [&](bool result) {
      done = true;
      ok = result;
    });
    auto start = std::chrono::steady_clock::now();
    reader.Begin();
    auto next = start;
    while (!done) {
      auto before = std::chrono::steady_clock::now();
      player.Tick();
      double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
              .count();
      worst = std::max(worst, ms);
      sum += ms;
      ++frames;
      if (paced) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
      }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("the reader reported a failure");
    // Each reference in turn, timed alone; one that fails skips the run.
    auto timed = [&](engine::Player* ticking, bool batched, bool keep) {
      auto begin = std::chrono::steady_clock::now();
      if (!TwoThreads(entries, settings.mainKey, ticking, paced, batched, keep))
        state.SkipWithError("a two-thread reference failed");
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    };
    referenceSeconds += timed(nullptr, false, false);
    tickingSeconds += timed(&player, false, false);
    keptSeconds += timed(nullptr, false, true);
    batchedSeconds += timed(nullptr, true, false);
    batchedKeptSeconds += timed(nullptr, true, true);
    readerSeconds += seconds;
    bytes += reader.TotalLength();
    state.SetIterationTime(seconds);
  }
  state.counters["MB/s"] = static_cast<double>(bytes) / 1e6 / readerSeconds;
  state.counters["two_threads_MB/s"] = static_cast<double>(bytes) / 1e6 / referenceSeconds;
  state.counters["x_two_threads"] = readerSeconds / referenceSeconds;
  state.counters["two_threads_ticking_MB/s"] = static_cast<double>(bytes) / 1e6 / tickingSeconds;
  state.counters["two_threads_batched_MB/s"] = static_cast<double>(bytes) / 1e6 / batchedSeconds;
  state.counters["two_threads_keeping_MB/s"] = static_cast<double>(bytes) / 1e6 / keptSeconds;
  state.counters["two_threads_batched_keeping_MB/s"] =
      static_cast<double>(bytes) / 1e6 / batchedKeptSeconds;
  state.counters["x_batched_keeping"] = readerSeconds / batchedKeptSeconds;
  state.counters["x_batched"] = readerSeconds / batchedSeconds;
  state.counters["frame_ms_mean"] = sum / static_cast<double>(frames);
  state.counters["frame_ms_worst"] = worst;
  state.counters["frames"] = static_cast<double>(frames);
}
BENCHMARK(BM_ReaderEncryptedBundles)
    ->ArgName("paced")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
