// Start-up cost of the constant-string table: the first GetString loads the resource, unwraps
// the main key, decrypts and parses the table; 99 more lookups follow. The table loads once per
// process, so each iteration runs in a fresh child process and reports its own time.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "engine/player.h"
#include "launcher/quillmere_main_app.h"
#include "pack/const_table.h"
#include "testsupport/temp_dir.h"

namespace {

void BM_LoadTableAndFirst100Lookups(benchmark::State& state) {
  qmtest::TempDir dir;
  qm::pack::WriteLauncherResources(qm::pack::BuildSettings::Default(), dir / "resources");
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) state.SkipWithError("pipe failed");
    pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      engine::Player player({.packagePath = dir.path()});
      auto start = std::chrono::steady_clock::now();
      std::size_t total = 0;
      for (int id = 1; id <= 100; ++id) total += QuillmereMainApp::GetString(id).size();
      double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      benchmark::DoNotOptimize(total);
      [[maybe_unused]] auto written = write(fds[1], &seconds, sizeof(seconds));
      _exit(0);
    }
    close(fds[1]);
    double seconds = 0;
    [[maybe_unused]] auto got = read(fds[0], &seconds, sizeof(seconds));
    close(fds[0]);
    waitpid(child, nullptr, 0);
    state.SetIterationTime(seconds);
  }
}
BENCHMARK(BM_LoadTableAndFirst100Lookups)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
