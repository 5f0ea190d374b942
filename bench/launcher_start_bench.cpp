// Warm start of a package to the game's entry point (last hot-fix directory complete): the time
// from the launcher's creation to the entry call, next to the time of reading the same files and
// decrypting the same bytes, both measured in this run. Each start runs in a forked child so that
// it meets fresh process state, as a real start does.
//
// Packages: the example project's package (with a probe module whose entry is timed), and a
// generated one with a 10,000-bundle catalogue and a 32 MiB code module.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "crypto/xxtea.h"
#include "engine/asset_bundle.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/resources.h"
#include "launcher/quillmere_main_app.h"
#include "pack/project.h"
#include "testsupport/child_process_timing.h"
#include "testsupport/package_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

std::filesystem::path LibDir() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "lib";
}

// One sized read, as a plain program would read a file.
std::vector<std::uint8_t> ReadFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

struct Prepared {
  std::unique_ptr<qmtest::PackageFixture> fixture;
  qm::pack::BuiltPackage built;
  std::string codeFile;  // the game_core_asm bundle's file name
};

// Writes the package and a complete last directory for `source`.
Prepared Prepare(const qm::pack::PackageSource& source) {
  Prepared prepared;
  prepared.fixture = std::make_unique<qmtest::PackageFixture>();
  prepared.built = prepared.fixture->WritePackage(source);
  prepared.fixture->WriteDirectory(source, prepared.fixture->lastDir());
  std::string core = qm::pack::SettingsText(prepared.fixture->settings(), 11);
  for (const auto& bundle : prepared.built.bundles) {
    if (bundle.name == core) prepared.codeFile = bundle.fileName;
  }
  return prepared;
}

qm::pack::PackageSource WithModule(qm::pack::PackageSource source,
                                   std::vector<std::uint8_t> module) {
  for (auto& code : source.codes) {
    if (code.module) code.module = module;
  }
  return source;
}

// The example project as `quillmere pack` reads it, with the probe module in its code bundle
// so that the entry call can be timed.
qm::pack::PackageSource ExampleSource() {
  std::filesystem::path project = std::filesystem::path(QM_SOURCE_DIR) / "examples" / "project";
  return qm::pack::LoadProject(project, {.module = LibDir() / "libqm_probe_module.so"}).source;
}

qm::pack::PackageSource LargeSource() {
  // A real module followed by 32 MiB of incompressible bytes, which the loader ignores.
  std::vector<std::uint8_t> module = ReadFile(LibDir() / "libqm_probe_module.so");
  std::mt19937_64 random(7);
  std::size_t extra = 32u << 20;
  module.reserve(module.size() + extra);
  for (std::size_t i = 0; i < extra; i += 8) {
    std::uint64_t word = random();
    for (int b = 0; b < 8; ++b) module.push_back(static_cast<std::uint8_t>(word >> (8 * b)));
  }
  auto source = WithModule(qmtest::BaseSetSource(), std::move(module));
  qm::pack::GroupSource rest;
  for (int g = 0; g < 20; ++g) {
    qm::pack::GroupSource group;
    group.name = "group" + std::to_string(g);
    group.inPackage = false;
    for (int b = 0; b < 500; ++b) {
      int index = g * 500 + b;
      std::vector<std::string> parents;
      if (index >= 10) parents.push_back("resources_shared_" + std::to_string(index % 10));
      std::string name = index < 10 ? "resources_shared_" + std::to_string(index)
                                    : "resources_g" + std::to_string(g) + "_b" + std::to_string(b);
      group.bundles.push_back(qmtest::TextBundle(name, {{"a", "x"}}, parents));
    }
    source.groups.push_back(std::move(group));
  }
  return source;
}

// Starts the launcher in a child process; answers the seconds from its creation to the entry.
double TimedStartInChild(const Prepared& prepared) {
  return qmtest::ValueFromChild([&] {
    engine::Log::SetConsoleOutput(false);
    Clock::time_point entered{};
    engine::Log::AddListener(
        [&](const std::string& message, const engine::StackTrace&, engine::LogType) {
          if (message.rfind("probe module entry", 0) == 0) entered = Clock::now();
        });
    engine::Player player(prepared.fixture->playerSettings());
    auto root = engine::GameObject::Create("QuillmereMainApp");
    Clock::time_point created = Clock::now();
    root->AddComponent<QuillmereMainApp>();
    return entered == Clock::time_point{}
               ? -1.0
               : std::chrono::duration<double>(entered - created).count();
  });
}

// The ciphertext of the inner code bundle, taken out of its outer bundle once, untimed.
std::vector<std::uint8_t> InnerCiphertext(const Prepared& prepared) {
  const auto& fixture = *prepared.fixture;
  engine::Player player(fixture.playerSettings());
  auto outer = engine::AssetBundle::LoadFromFile(fixture.lastDir() / prepared.codeFile);
  auto stem = prepared.codeFile.substr(0, prepared.codeFile.find('.'));
  auto inner =
      outer->LoadAsset<engine::TextAsset>(stem + qm::pack::SettingsText(fixture.settings(), 19));
  std::vector<std::uint8_t> bytes = inner->bytes();
  outer->Unload(true);
  return bytes;
}

// Reads the files a warm start opens (built-in resources, the last directory's catalogue, the
// code bundle file) and decrypts the bytes it decrypts (constant strings, inner code bundle).
double ReadAndDecrypt(const Prepared& prepared, const std::vector<std::uint8_t>& ciphertext) {
  const auto& fixture = *prepared.fixture;
  const auto& key = fixture.settings().mainKey;
  auto start = Clock::now();
  std::size_t total = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(fixture.packageDir() / "resources")) {
    total += ReadFile(entry.path()).size();
  }
  total += ReadFile(fixture.lastDir() / qm::pack::SettingsText(fixture.settings(), 8)).size();
  total += ReadFile(fixture.lastDir() / prepared.codeFile).size();
  auto table = ReadFile(fixture.packageDir() / "resources" / QuillmereMainApp::ConstFileName());
  total += QuillmereMainTea::Decrypt(table, key).value_or(std::vector<std::uint8_t>{}).size();
  total += QuillmereMainTea::Decrypt(ciphertext, key).value_or(std::vector<std::uint8_t>{}).size();
  benchmark::DoNotOptimize(total);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void RunStart(benchmark::State& state, const Prepared& prepared) {
  const std::vector<std::uint8_t> ciphertext = InnerCiphertext(prepared);
  double start_total = 0;
  double reference_total = 0;
  for (auto _ : state) {
    double seconds = TimedStartInChild(prepared);
    if (seconds < 0) {
      state.SkipWithError("the game entry did not run");
      return;
    }
    state.SetIterationTime(seconds);
    start_total += seconds;
    reference_total += ReadAndDecrypt(prepared, ciphertext);
  }
  double n = static_cast<double>(state.iterations());
  state.counters["start_ms"] = 1e3 * start_total / n;
  state.counters["read_decrypt_ms"] = 1e3 * reference_total / n;
  state.counters["ratio"] = start_total / reference_total;
}

void BM_WarmStartExample(benchmark::State& state) {
  static const Prepared prepared = Prepare(ExampleSource());
  RunStart(state, prepared);
}

void BM_WarmStartLarge(benchmark::State& state) {
  static const Prepared prepared = Prepare(LargeSource());
  RunStart(state, prepared);
}

}  // namespace

// start_ms: creation to entry; read_decrypt_ms: the reference sum; ratio: the first over the
// second.
BENCHMARK(BM_WarmStartExample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_WarmStartLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
