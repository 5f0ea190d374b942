// Group transfers from a loopback nginx (started and stopped here, on 127.0.0.1) into the current
// hot-fix directory: 200 files of 1 MiB, 4 files of 64 MiB and 2,000 files of 16 KiB. Beside each
// figure, in the same run and from the same server: one curl process with --parallel
// --parallel-max 3, and three curl processes side by side. Our transfer runs with the player
// ticking as fast as it can and with frames paced at 60 per second, as a game runs. The runs of
// each set interleave ours and curl's, one iteration each, so that load from other processes on
// the machine falls on both; compare the spread of the repetitions. Reported: MB/s (10^6 bytes
// per second), for ours the resident-memory growth above the baseline while the transfer runs
// (MiB), the frames run, and the main thread's time per frame at the 99th percentile (ms), as
// elapsed time (frame_p99_ms, which includes time the thread waited for a core on a loaded
// machine) and as the thread's own processor time (frame_cpu_p99_ms).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>

#include "engine/clock.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "launcher/strings/main_const.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "testsupport/http_server.h"
#include "testsupport/nginx_server.h"
#include "testsupport/temp_dir.h"

namespace {

using QuillmereMain::AceHotFix::AceHotFixDownloadManager;
using QuillmereMain::AceHotFix::AceHotFixResManager;
namespace fs = std::filesystem;

long RssKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

struct Set {
  std::string name;
  int count;
  std::size_t size;
  std::vector<std::string> files;
};

struct World {
  qmtest::TempDir dir;
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::unique_ptr<engine::Player> player;
  std::unique_ptr<qmtest::NginxServer> nginx;
  std::vector<Set> sets{
      {"small", 200, 1 << 20, {}}, {"large", 4, 64u << 20, {}}, {"tiny", 2000, 16 << 10, {}}};

  World() {
    auto settings = qm::pack::BuildSettings::Default();
    qm::pack::WriteLauncherResources(settings, dir / "package" / "resources");
    fs::create_directories(dir / "package" / "streaming");
    player = std::make_unique<engine::Player>(engine::PlayerSettings{
        .packagePath = dir / "package", .persistentDataPath = dir / "data", .clock = clock});
    fs::create_directories(AceHotFixResManager::HotFixCurDir());
    AceHotFixDownloadManager::Init();
    for (auto& set : sets) {
      auto bytes = qmtest::PatternBytes(set.size, 5);
      for (int i = 0; i < set.count; ++i) {
        std::string md5 = set.name + std::to_string(i);
        bytes[0] = static_cast<std::uint8_t>(i);
        qmtest::WriteFileBytes(dir / "www" / (md5 + QuillmereMain::MainConst::bundleExt()), bytes);
        set.files.push_back(md5);
      }
    }
    // nginx's workers may run as another user: the served tree must be readable by all.
    for (const fs::path& folder : {dir.path(), dir / "www"}) qmtest::MakeReadableByAll(folder);
    nginx = std::make_unique<qmtest::NginxServer>(dir / "nginx", dir / "www",
                                                  qmtest::NginxServer::Options{4, false});
  }
  // True when `folder` holds every file of `set` at its full size.
  static bool Complete(const fs::path& folder, const Set& set) {
    for (const auto& md5 : set.files) {
      std::error_code error;
      auto size = fs::file_size(folder / (md5 + QuillmereMain::MainConst::bundleExt()), error);
      if (error || size != set.size) return false;
    }
    return true;
  }
  void Clear(const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
  }
};

World* world = nullptr;

// The main thread's own processor time, which other processes on a loaded machine do not add to.
double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double P99(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

double MegabytesPerSecond(const Set& set, double seconds) {
  return static_cast<double>(set.count) * static_cast<double>(set.size) / 1e6 / seconds;
}

void Ours(benchmark::State& state, int setIndex, bool paced) {
  Set& set = world->sets[static_cast<std::size_t>(setIndex)];
  for (auto _ : state) {
    world->Clear(AceHotFixResManager::HotFixCurDir());
    auto list = std::make_shared<std::vector<AceHotFixResManager::AbInfoRef>>();
    for (const auto& md5 : set.files) {
      auto info = std::make_shared<AceHotFixResManager::AbInfo>();
      info->name = md5;
      info->md5 = md5;
      info->length = static_cast<std::int64_t>(set.size);
      list->push_back(info);
    }
    long baseline = RssKiB();
    long peak = baseline;
    std::optional<bool> done;
    std::int64_t total = 0;
    int frames = 0;
    std::vector<double> frameSeconds;
    std::vector<double> frameCpuSeconds;
    auto start = std::chrono::steady_clock::now();
    AceHotFixDownloadManager::Download(
        world->nginx->url(), AceHotFixResManager::HotFixCurDir(), list, total, nullptr,
        [&](bool ok) { done = ok; }, 3);
    auto next = start;
    while (!done) {
      auto frameStart = std::chrono::steady_clock::now();
      double cpuStart = ThreadCpuSeconds();
      world->player->Tick();
      AceHotFixDownloadManager::Tick();
      frameCpuSeconds.push_back(ThreadCpuSeconds() - cpuStart);
      frameSeconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count());
      ++frames;
      if (frames % 16 == 0) peak = std::max(peak, RssKiB());
      if (paced) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
      }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!World::Complete(AceHotFixResManager::HotFixCurDir(), set)) {
      state.SkipWithError("files missing after the transfer");
    }
    state.counters["MB/s"] = MegabytesPerSecond(set, seconds);
    state.counters["rss_growth_MiB"] = static_cast<double>(peak - baseline) / 1024.0;
    state.counters["frames"] = frames;
    state.counters["frame_p99_ms"] = 1e3 * P99(frameSeconds);
    state.counters["frame_cpu_p99_ms"] = 1e3 * P99(frameCpuSeconds);
  }
}

void Curl(benchmark::State& state, int setIndex, int processes) {
  Set& set = world->sets[static_cast<std::size_t>(setIndex)];
  auto out = world->dir / "curl";
  for (auto _ : state) {
    world->Clear(out);
    std::vector<fs::path> configs;
    for (int p = 0; p < processes; ++p) {
      configs.push_back(world->dir / ("curl" + std::to_string(p) + ".cfg"));
      std::ofstream config(configs.back());
      for (std::size_t i = static_cast<std::size_t>(p); i < set.files.size();
           i += static_cast<std::size_t>(processes)) {
        auto name = set.files[i] + QuillmereMain::MainConst::bundleExt();
        config << "url = \"" << world->nginx->url() << "/" << name << "\"\noutput = \""
               << (out / name).string() << "\"\n";
      }
    }
    std::string command;
    if (processes == 1) {
      command = "curl -sf --parallel --parallel-max 3 -K " + configs[0].string();
    } else {
      for (const auto& config : configs) command += "curl -sf -K " + config.string() + " & ";
      command += "wait";
    }
    auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!World::Complete(out, set)) state.SkipWithError("files missing after curl");
    state.counters["MB/s"] = MegabytesPerSecond(set, seconds);
  }
}

void Register() {
  const char* names[] = {"200x1MiB", "4x64MiB", "2000x16KiB"};
  constexpr int kRepetitions = 3;
  for (int set = 0; set < 3; ++set) {
    std::string name = names[set];
    for (int rep = 0; rep < kRepetitions; ++rep) {
      auto suffix = "/run" + std::to_string(rep);
      benchmark::RegisterBenchmark(("group/" + name + "/ours_unpaced" + suffix).c_str(), Ours, set,
                                   false)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("group/" + name + "/curl_x3" + suffix).c_str(), Curl, set, 3)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("group/" + name + "/ours_60fps" + suffix).c_str(), Ours, set,
                                   true)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("group/" + name + "/curl_parallel3" + suffix).c_str(), Curl,
                                   set, 1)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World setup;
  world = &setup;
  Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  world = nullptr;
  return 0;
}
