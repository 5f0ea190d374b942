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
//
// Ours runs with the content checks a packed catalogue asks for (size and SHA-256, computed while
// the bytes stream; ours_unpaced, ours_60fps) and, next to it in the same repetition (first and
// second in turn), with the size check only, as for a catalogue without digests, where nothing is
// hashed (ours_unpaced_checks_off); the ratio of each pair is printed at the end. With its SHA-256
// known, a file of 1 MiB or more also writes the record that lets a later start continue it, so
// the checked runs pay for that too. Both write
// durably, as curl does not: each file synced before its rename and its name synced before it is
// reported (files landing together share the directory sync). ours_unpaced_no_sync and
// ours_60fps_no_sync run the checked transfer over a back end whose syncs do nothing, to show what
// durability costs on this disk and what the requests cost alone; ours_60fps_no_sync_file_callback
// is the same with a per-file callback, as games that show progress pass, before each of which the
// caller's list and the missing list are brought exact. As in a game, the registry lists the
// group's files as missing and the group is asked for inside the first frame, whose time counts.
// lanes_cpu_ms is the processor time of the process's threads other than the main one while the
// transfer runs (the transfer threads; nginx runs in processes of its own), which shows what
// hashing costs apart from the waits for the disk.
//
// disk_durable_x16 is our own safe write of one file at a time on 16 threads, without any network:
// each file synced, renamed and its name synced (the directory sync shared between the threads).
// It is not the disk's limit: c_batch_landing_x16 is, in plain system calls with the same promise
// (write all with their write-out started, sync each on 16 threads, rename all, one directory
// sync). The figures end with ours beside curl_x3 (which never syncs) and that reference.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "engine/clock.h"
#include "engine/content_digest.h"
#include "engine/file_backend.h"
#include "engine/player.h"
#include "engine/safe_write.h"
#include "engine/sha256.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "strings/main_const.h"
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
  std::vector<std::string> digests;
  std::vector<std::string> sha256s;
};

// The default back end, whose file and directory syncs can be switched off for the reference
// run that shows what durability costs.
class SwitchableSyncFiles final : public engine::FileBackend {
 public:
  std::atomic<bool> syncs{true};

  std::unique_ptr<engine::WritableFile> OpenForWrite(const fs::path& path, OpenMode mode,
                                                     fs::perms permissions) override {
    return std::make_unique<File>(
        *this, engine::DefaultFileBackend().OpenForWrite(path, mode, permissions));
  }
  void Rename(const fs::path& from, const fs::path& to) override {
    engine::DefaultFileBackend().Rename(from, to);
  }
  void SyncDirectory(const fs::path& dir) override {
    if (syncs) engine::DefaultFileBackend().SyncDirectory(dir);
  }
  void Remove(const fs::path& path) noexcept override { engine::DefaultFileBackend().Remove(path); }

 private:
  class File final : public engine::WritableFile {
   public:
    File(SwitchableSyncFiles& owner, std::unique_ptr<engine::WritableFile> real)
        : owner_(owner), real_(std::move(real)) {}
    void Append(std::span<const std::uint8_t> bytes) override { real_->Append(bytes); }
    void StartWriteOut() override {
      if (owner_.syncs) real_->StartWriteOut();
    }
    void Sync() override {
      if (owner_.syncs) real_->Sync();
    }
    void Close() override { real_->Close(); }

   private:
    SwitchableSyncFiles& owner_;
    std::unique_ptr<engine::WritableFile> real_;
  };
};

enum class Checks { SizeAndDigest, SizeOnly };

struct World {
  qmtest::TempDir dir;
  std::shared_ptr<engine::ManualClock> clock = std::make_shared<engine::ManualClock>();
  std::shared_ptr<SwitchableSyncFiles> files = std::make_shared<SwitchableSyncFiles>();
  std::unique_ptr<engine::Player> player;
  std::unique_ptr<qmtest::NginxServer> nginx;
  // MB/s of each run by benchmark name, for the ratios printed at the end.
  std::map<std::string, double> figures;
  std::vector<Set> sets{
      {"small", 200, 1 << 20, {}}, {"large", 4, 64u << 20, {}}, {"tiny", 2000, 16 << 10, {}}};

  World() {
    auto settings = qm::pack::BuildSettings::Default();
    qm::pack::WriteLauncherResources(settings, dir / "package" / "resources");
    fs::create_directories(dir / "package" / "streaming");
    player =
        std::make_unique<engine::Player>(engine::PlayerSettings{.packagePath = dir / "package",
                                                                .persistentDataPath = dir / "data",
                                                                .clock = clock,
                                                                .files = files});
    fs::create_directories(AceHotFixResManager::HotFixCurDir());
    AceHotFixDownloadManager::Init();
    for (auto& set : sets) {
      auto bytes = qmtest::PatternBytes(set.size, 5);
      for (int i = 0; i < set.count; ++i) {
        std::string md5 = set.name + std::to_string(i);
        bytes[0] = static_cast<std::uint8_t>(i);
        qmtest::WriteFileBytes(dir / "www" / (md5 + QuillmereMain::MainConst::bundleExt()), bytes);
        set.files.push_back(md5);
        set.digests.push_back(engine::ContentDigest::Of(bytes));
        set.sha256s.push_back(engine::Sha256Hex(bytes));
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

// The processor time of the whole process (every thread), which shows what the checks cost
// apart from the disk's waits, which dominate the elapsed time on a shared machine.
double ProcessCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double P99(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

double MegabytesPerSecond(const Set& set, double seconds) {
  return static_cast<double>(set.count) * static_cast<double>(set.size) / 1e6 / seconds;
}

void Ours(benchmark::State& state, const std::string& key, int setIndex, bool paced, Checks checks,
          bool durable, bool perFileCallback) {
  Set& set = world->sets[static_cast<std::size_t>(setIndex)];
  world->files->syncs = durable;
  for (auto _ : state) {
    world->Clear(AceHotFixResManager::HotFixCurDir());
    auto list = std::make_shared<std::vector<AceHotFixResManager::AbInfoRef>>();
    for (std::size_t i = 0; i < set.files.size(); ++i) {
      auto info = std::make_shared<AceHotFixResManager::AbInfo>();
      info->name = set.files[i];
      info->md5 = set.files[i];
      info->length = static_cast<std::int64_t>(set.size);
      if (checks == Checks::SizeAndDigest) {
        info->xxh128 = set.digests[i];
        info->sha256 = set.sha256s[i];
      }
      list->push_back(info);
    }
    long baseline = RssKiB();
    long peak = baseline;
    std::optional<bool> done;
    std::int64_t total = 0;
    std::int64_t reported = 0;
    int frames = 0;
    std::vector<double> frameSeconds;
    std::vector<double> frameCpuSeconds;
    // As in a game: the registry lists the group's files as missing, and the game asks for the
    // group inside a frame, whose time counts.
    AceHotFixResManager::AbHotFixInfos.assign(list->begin(), list->end());
    bool asked = false;
    auto start = std::chrono::steady_clock::now();
    double processCpuStart = ProcessCpuSeconds();
    double mainCpuStart = ThreadCpuSeconds();
    auto next = start;
    while (!done) {
      auto frameStart = std::chrono::steady_clock::now();
      double cpuStart = ThreadCpuSeconds();
      if (!asked) {
        asked = true;
        std::function<void(std::int64_t)> onFile;
        if (perFileCallback) onFile = [&](std::int64_t size) { reported += size; };
        AceHotFixDownloadManager::Download(
            world->nginx->url(), AceHotFixResManager::HotFixCurDir(), list, total, onFile,
            [&](bool ok) { done = ok; }, 3);
      }
      world->player->Tick();
      AceHotFixDownloadManager::Tick();
      frameCpuSeconds.push_back(ThreadCpuSeconds() - cpuStart);
      frameSeconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - frameStart).count());
      ++frames;
      if (frames % 16 == 0) peak = std::max(peak, RssKiB());
      // The game knows at this tick that the group is done; the rest of the frame is not the
      // transfer's.
      if (done) break;
      if (paced) {
        next += std::chrono::microseconds(16667);
        std::this_thread::sleep_until(next);
      }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double lanesCpu = ProcessCpuSeconds() - processCpuStart - (ThreadCpuSeconds() - mainCpuStart);
    state.SetIterationTime(seconds);
    if (!World::Complete(AceHotFixResManager::HotFixCurDir(), set)) {
      state.SkipWithError("files missing after the transfer");
    }
    if (perFileCallback && reported != total) state.SkipWithError("a file was not reported");
    state.counters["MB/s"] = MegabytesPerSecond(set, seconds);
    world->figures[key] = MegabytesPerSecond(set, seconds);
    state.counters["lanes_cpu_ms"] = 1e3 * lanesCpu;
    state.counters["rss_growth_MiB"] = static_cast<double>(peak - baseline) / 1024.0;
    state.counters["frames"] = frames;
    state.counters["frame_p99_ms"] = 1e3 * P99(frameSeconds);
    state.counters["frame_cpu_p99_ms"] = 1e3 * P99(frameCpuSeconds);
  }
  world->files->syncs = true;
}

void Curl(benchmark::State& state, const std::string& key, int setIndex, int processes) {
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
    world->figures[key] = MegabytesPerSecond(set, seconds);
  }
}

void DiskDurable(benchmark::State& state, int setIndex, int threads) {
  Set& set = world->sets[static_cast<std::size_t>(setIndex)];
  auto out = world->dir / "disk";
  auto bytes = qmtest::PatternBytes(set.size, 5);
  for (auto _ : state) {
    world->Clear(out);
    std::atomic<std::size_t> next{0};
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t) {
      writers.emplace_back([&] {
        auto own = bytes;
        for (std::size_t i = next++; i < set.files.size(); i = next++) {
          own[0] = static_cast<std::uint8_t>(i);
          engine::SafeFileWriter writer(
              out / (set.files[i] + QuillmereMain::MainConst::bundleExt()), world->files);
          writer.Append(own);
          writer.Commit(engine::DirectorySync::Deferred);
          engine::SyncRenamedDirectories();
        }
      });
    }
    for (auto& writer : writers) writer.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!World::Complete(out, set)) state.SkipWithError("files missing after the writes");
    state.counters["MB/s"] = MegabytesPerSecond(set, seconds);
  }
}

// The batch-landing reference in plain system calls, with the promise ours keeps: every file
// written to a temporary name with its write-out started, then each synced (fdatasync) on one of
// 16 threads, then all renamed and their directory synced once. What a durable landing can reach
// on this disk; ours goes through the same steps with the network and the checks besides.
void BatchLandingReference(benchmark::State& state, const std::string& key, int setIndex) {
  Set& set = world->sets[static_cast<std::size_t>(setIndex)];
  auto out = world->dir / "batch";
  auto bytes = qmtest::PatternBytes(set.size, 5);
  constexpr int kThreads = 16;
  for (auto _ : state) {
    world->Clear(out);
    auto start = std::chrono::steady_clock::now();
    std::vector<int> fds(set.files.size(), -1);
    std::vector<fs::path> finals(set.files.size());
    bool ok = true;
    for (std::size_t i = 0; i < set.files.size(); ++i) {
      finals[i] = out / (set.files[i] + QuillmereMain::MainConst::bundleExt());
      auto temporary = finals[i].string() + ".part";
      bytes[0] = static_cast<std::uint8_t>(i);
      fds[i] = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      ok = ok && fds[i] >= 0 &&
           ::write(fds[i], bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      if (fds[i] >= 0) ::sync_file_range(fds[i], 0, 0, SYNC_FILE_RANGE_WRITE);
    }
    std::atomic<std::size_t> next{0};
    std::atomic<bool> synced{true};
    std::vector<std::thread> syncers;
    for (int t = 0; t < kThreads; ++t) {
      syncers.emplace_back([&] {
        for (std::size_t i = next++; i < fds.size(); i = next++) {
          if (::fdatasync(fds[i]) != 0 || ::close(fds[i]) != 0) synced = false;
        }
      });
    }
    for (auto& syncer : syncers) syncer.join();
    for (std::size_t i = 0; i < finals.size(); ++i) {
      ok = ok && ::rename((finals[i].string() + ".part").c_str(), finals[i].c_str()) == 0;
    }
    int dir = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ok = ok && synced && dir >= 0 && ::fsync(dir) == 0;
    if (dir >= 0) ::close(dir);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (!ok || !World::Complete(out, set)) state.SkipWithError("the reference's writes failed");
    state.counters["MB/s"] = MegabytesPerSecond(set, seconds);
    world->figures[key] = MegabytesPerSecond(set, seconds);
  }
}

void Register() {
  const char* names[] = {"200x1MiB", "4x64MiB", "2000x16KiB"};
  constexpr int kRepetitions = 4;
  for (int set = 0; set < 3; ++set) {
    for (int rep = 0; rep < kRepetitions; ++rep) {
      auto prefix = "group/" + std::string(names[set]) + "/";
      auto suffix = "/run" + std::to_string(rep);
      auto ours = [&](const std::string& variant, bool paced, Checks checks, bool durable,
                      bool perFileCallback = false) {
        auto key = prefix + variant + suffix;
        benchmark::RegisterBenchmark(key.c_str(), Ours, key, set, paced, checks, durable,
                                     perFileCallback)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      };
      auto curl = [&](const std::string& variant, int processes) {
        auto key = prefix + variant + suffix;
        benchmark::RegisterBenchmark(key.c_str(), Curl, key, set, processes)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
      };
      // Checks on and off swap places every repetition, so neither always runs first.
      for (int turn = 0; turn < 2; ++turn) {
        if ((turn + rep) % 2 == 0) {
          ours("ours_unpaced", false, Checks::SizeAndDigest, true);
        } else {
          ours("ours_unpaced_checks_off", false, Checks::SizeOnly, true);
        }
      }
      curl("curl_x3", 3);
      ours("ours_unpaced_no_sync", false, Checks::SizeAndDigest, false);
      ours("ours_60fps", true, Checks::SizeAndDigest, true);
      ours("ours_60fps_no_sync", true, Checks::SizeAndDigest, false);
      ours("ours_60fps_no_sync_file_callback", true, Checks::SizeAndDigest, false, true);
      curl("curl_parallel3", 1);
      benchmark::RegisterBenchmark((prefix + "disk_durable_x16" + suffix).c_str(), DiskDurable, set,
                                   16)
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
      auto batchKey = prefix + "c_batch_landing_x16" + suffix;
      benchmark::RegisterBenchmark(batchKey.c_str(), BatchLandingReference, batchKey, set)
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
  // Checks on against checks off, repetition by repetition (each pair ran back to back).
  for (const auto& [name, on] : setup.figures) {
    auto cut = name.find("/ours_unpaced/");
    if (cut == std::string::npos) continue;
    std::string offName = name.substr(0, cut) + "/ours_unpaced_checks_off/" +
                          name.substr(cut + std::string("/ours_unpaced/").size());
    auto off = setup.figures.find(offName);
    if (off == setup.figures.end()) continue;
    std::printf("%s: checks on %.0f MB/s, off %.0f MB/s, ratio %.3f\n", name.c_str(), on,
                off->second, on / off->second);
  }
  // Ours (durable, checked) against curl x3 (which never syncs) and the batch-landing reference
  // of the same repetition.
  for (const auto& [name, ours] : setup.figures) {
    auto cut = name.find("/ours_unpaced/");
    if (cut == std::string::npos) continue;
    auto rest = name.substr(cut + std::string("/ours_unpaced/").size());
    auto curl = setup.figures.find(name.substr(0, cut) + "/curl_x3/" + rest);
    auto batch = setup.figures.find(name.substr(0, cut) + "/c_batch_landing_x16/" + rest);
    if (curl == setup.figures.end() || batch == setup.figures.end()) continue;
    std::printf("%s: %.0f MB/s, %.2fx curl_x3 (%.0f), %.2fx c_batch_landing_x16 (%.0f)\n",
                name.c_str(), ours, ours / curl->second, curl->second, ours / batch->second,
                batch->second);
  }
  world = nullptr;
  return 0;
}
