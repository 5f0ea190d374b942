// `quillmere verify DATA_DIR` against `xxh128sum` over the same bundle files, in the same run:
//   (a) 4000 bundle files of 32 KiB (125 MiB), many small files as a large game holds them;
//   (b) 8 bundle files of 32 MiB (256 MiB).
// Each case is a data directory whose current hot-fix directory holds a signed catalogue with
// XXH3-128 and SHA-256 digests, as pack writes them, and every file it names; verify then checks
// each file's SHA-256 (the proof), so `xargs -P` running sha256sum is the reference of the same
// work, and the xxh128sum figures show the quick digest's cost. Compared: the verify command as a
// process (catalogue read, directory choice, every file hashed on all cores), the same check in
// process (CheckBundleFiles), `xxh128sum -c` over a digest list of the same files (one thread, as
// the shell tool runs), and `xargs -P` running xxh128sum on as many processes as verify has
// threads. The files are in the page cache after the first pass, so this measures hashing and
// file-system calls, not the disk. Reported: real time, and MiB/s of bundle bytes
// (bytes_per_second).
//
// The game's check (HotFixVerifier, two files at once by default) of the same registry in a
// headless player, one frame after another (1 ms apart) until its report: `longest_frame_ms` is the
// longest frame (main-thread time) it cost, beside the whole check's time, so a large check is seen
// not to block frames.
//
// Run with --benchmark_repetitions=N --benchmark_enable_random_interleaving=true on a loaded
// machine.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "catalogue/ace_ab_cfg.h"
#include "engine/content_digest.h"
#include "engine/player.h"
#include "engine/sha256.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/base_set.h"
#include "hotfix/bundle_check.h"
#include "hotfix/hot_fix_verifier.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "pack/envelope_signing.h"
#include "pack/module_signing.h"
#include "pack/package_build.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace QH = QuillmereMain::AceHotFix;

int Threads() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

struct Install {
  fs::path data;
  fs::path cur;
  fs::path digestList;  // "digest  path" lines, as xxh128sum -c reads them
  fs::path fileList;    // one path a line, for xargs
  std::vector<QH::internal::BundleFileCheck> checks;
  std::int64_t bytes = 0;
};

struct Installs {
  qmtest::TempDir dir;
  Install small;
  Install large;
};

Install MakeInstall(const fs::path& root, int files, std::size_t size) {
  auto settings = qm::pack::BuildSettings::Default();
  auto text = [&settings](int id) { return qm::pack::SettingsText(settings, id); };
  Install install;
  install.data = root;
  install.cur = root / text(5) / text(7);
  fs::create_directories(install.cur);
  std::mt19937_64 random(static_cast<std::uint64_t>(files) * 31 + size);
  std::ofstream digests(root / "digests.xxh128");
  std::ofstream paths(root / "files.txt");
  auto write = [&](QH::AceAbInfo& entry, std::size_t bytes) {
    std::vector<std::uint8_t> content(bytes);
    for (std::size_t i = 0; i + 8 <= bytes; i += 8) {
      std::uint64_t word = random();
      std::memcpy(content.data() + i, &word, 8);
    }
    entry.md5 = "f" + std::to_string(random());
    entry.size = static_cast<std::int64_t>(bytes);
    entry.xxh128 = engine::ContentDigest::Of(content);
    // Signed catalogues give every entry its SHA-256, which verify then checks as well.
    entry.sha256 = engine::Sha256Hex(content);
    fs::path file = install.cur / (entry.md5 + text(2));
    qmtest::WriteFileBytes(file, content);
    digests << entry.xxh128 << "  " << file.string() << "\n";
    paths << file.string() << "\n";
    install.bytes += entry.size;
  };
  // The base set, so that a start (and so verify) takes the current directory.
  auto base = QH::internal::BaseSetNames(text);
  QH::AceAbCfg cfg;
  cfg.hotVersion = 2;
  QH::AceAbGroup baseGroup{.name = text(18)};
  QH::AceAbGroup big{.name = "big"};
  for (std::size_t i = 0; i < base.size(); ++i) {
    QH::AceAbInfo entry{.name = base[i]};
    write(entry, 4096);
    (i < 2 ? cfg.codes : baseGroup.reses).push_back(entry);
  }
  for (int i = 0; i < files; ++i) {
    QH::AceAbInfo entry{.name = "resources_big_" + std::to_string(i)};
    write(entry, size);
    big.reses.push_back(entry);
  }
  cfg.groups = {baseGroup, big};
  // Signed as pack signs it, since the build settings require signed catalogues.
  const std::string catalogueText = cfg.ToFileText();
  std::ofstream(install.cur / text(8)) << catalogueText;
  qmtest::WriteFileBytes(
      install.cur / text(113),
      qm::pack::SignCatalogue(
          settings, std::vector<std::uint8_t>(catalogueText.begin(), catalogueText.end())));
  install.digestList = root / "digests.xxh128";
  install.fileList = root / "files.txt";
  install.checks = QH::internal::CatalogueFileChecks(cfg, install.cur, text(2));
  return install;
}

Installs& TheInstalls() {
  static Installs* installs = [] {
    auto* i = new Installs;
    i->small = MakeInstall(i->dir / "small", 4000, 32 * 1024);
    i->large = MakeInstall(i->dir / "large", 8, 32u << 20);
    return i;
  }();
  return *installs;
}

const Install& Case(const benchmark::State& state) {
  return state.range(0) == 0 ? TheInstalls().small : TheInstalls().large;
}

void RunShell(benchmark::State& state, const std::string& command) {
  for (auto _ : state) {
    int status = std::system(command.c_str());
    if (status != 0) {
      state.SkipWithError(("failed: " + command).c_str());
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * Case(state).bytes);
}

void BM_VerifyCommand(benchmark::State& state) {
  const char* dir = std::getenv("QM_BINARY_DIR");
  fs::path tool = fs::path(dir != nullptr ? dir : QM_BINARY_DIR) / "bin" / "quillmere";
  RunShell(state, "'" + tool.string() + "' verify '" + Case(state).data.string() + "' > /dev/null");
}

void BM_VerifyInProcess(benchmark::State& state) {
  const Install& install = Case(state);
  for (auto _ : state) {
    auto damaged = QH::internal::CheckBundleFiles(install.checks, Threads());
    if (!damaged.empty()) {
      state.SkipWithError("damaged files in the benchmark's install");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * install.bytes);
}

void BM_Xxh128sumCheck(benchmark::State& state) {
  RunShell(state, "xxh128sum --quiet -c '" + Case(state).digestList.string() + "' > /dev/null");
}

void BM_Xxh128sumParallel(benchmark::State& state) {
  const Install& install = Case(state);
  // As many processes as verify has threads, each file list split evenly among them.
  std::size_t files = install.checks.size();
  std::size_t perProcess = std::max<std::size_t>(1, files / static_cast<std::size_t>(Threads()));
  RunShell(state, "xargs -P " + std::to_string(Threads()) + " -n " + std::to_string(perProcess) +
                      " xxh128sum < '" + install.fileList.string() + "' > /dev/null");
}

// The same split over sha256sum: the digest verify checks where the catalogue gives it.
void BM_Sha256sumParallel(benchmark::State& state) {
  const Install& install = Case(state);
  std::size_t files = install.checks.size();
  std::size_t perProcess = std::max<std::size_t>(1, files / static_cast<std::size_t>(Threads()));
  RunShell(state, "xargs -P " + std::to_string(Threads()) + " -n " + std::to_string(perProcess) +
                      " sha256sum < '" + install.fileList.string() + "' > /dev/null");
}

// The game's check over the same files, driven frame by frame by a headless player.
void BM_GameCheckFrames(benchmark::State& state) {
  const Install& install = Case(state);
  qmtest::TempDir package;
  qm::pack::WriteLauncherResources(qm::pack::BuildSettings::Default(), package / "resources");
  engine::Player player(
      engine::PlayerSettings{.packagePath = package.path(), .persistentDataPath = install.data});
  QH::AceHotFixResManager::AbPathInfos.clear();
  QH::AceHotFixResManager::AbHotFixInfos.clear();
  for (const auto& check : install.checks) {
    auto info = std::make_shared<QH::AceHotFixResManager::AbInfo>();
    info->name = check.name;
    info->group = check.group;
    info->resPath = check.file.string();
    info->length = static_cast<std::int64_t>(check.expected.size.value_or(0));
    info->xxh128 = check.expected.digest;
    QH::AceHotFixResManager::AbPathInfos.add(info);
  }
  double longest = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    bool reported = false;
    // The game's default of two files at once.
    QH::HotFixVerifier job({}, [&](const QH::HotFixVerifier::Result& result) {
      reported = true;
      if (!result.damaged.empty()) state.SkipWithError("damaged files");
    });
    job.Begin();
    while (!reported) {
      auto start = std::chrono::steady_clock::now();
      player.Tick();
      longest = std::max(longest, std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - start)
                                      .count());
      ++frames;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  state.SetBytesProcessed(state.iterations() * install.bytes);
  state.counters["longest_frame_ms"] = longest;
  state.counters["frames"] =
      benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
  QH::AceHotFixResManager::AbPathInfos.clear();
}

void Cases(benchmark::internal::Benchmark* bench) {
  bench->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_VerifyCommand)->Apply(Cases);
BENCHMARK(BM_VerifyInProcess)->Apply(Cases);
BENCHMARK(BM_Xxh128sumCheck)->Apply(Cases);
BENCHMARK(BM_Xxh128sumParallel)->Apply(Cases);
BENCHMARK(BM_Sha256sumParallel)->Apply(Cases);
BENCHMARK(BM_GameCheckFrames)->Apply(Cases);

}  // namespace

BENCHMARK_MAIN();
