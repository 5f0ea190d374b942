// Warm start of a package to the game's entry point (last hot-fix directory complete): the time
// from the launcher's creation to the entry call, next to a reference that does the same work
// with the plainest calls: read the built-in resources and decrypt the constant table in place,
// read the catalogue and parse its JSON, open the code bundle, decrypt the inner bundle in place,
// open it, write the module to a memory file and dlopen it. Start and reference each run in a
// forked child, interleaved, so both meet fresh class-wide state and the same page cache (a
// fork shares the parent's loaded libraries, so neither pays for loading them). The reference
// leaves out the module's signature check and the catalogue's records and registry, which the
// start keeps.
//
// Packages: the example project's package with its own game module (timed to the return of the
// launcher's creation, after which the game's object exists), and a generated one with a
// 10,000-bundle catalogue and a 32 MiB code module (a probe module whose entry logs a line).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <chrono>
#include <fstream>
#include <iterator>
#include <random>

#include "crypto/base64.h"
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

// The example project as `quillmere pack` reads it, with the example's own game module.
qm::pack::PackageSource ExampleSource() {
  std::filesystem::path project = std::filesystem::path(QM_SOURCE_DIR) / "examples" / "project";
  return qm::pack::LoadProject(project, {.module = LibDir() / "libquillmere_example_game.so"})
      .source;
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
    // The example game's entry makes its object as it starts.
    bool gameStarted = false;
    for (const auto& object : player.roots()) gameStarted |= object->name() == "ExampleGame";
    if (entered == Clock::time_point{} && gameStarted) entered = Clock::now();
    return entered == Clock::time_point{}
               ? -1.0
               : std::chrono::duration<double>(entered - created).count();
  });
}

// The reference start in a child: the same files and bytes through the plainest calls.
double PlainStartInChild(const Prepared& prepared) {
  return qmtest::ValueFromChild([&] {
    engine::Log::SetConsoleOutput(false);
    const auto& fixture = *prepared.fixture;
    const auto& key = fixture.settings().mainKey;
    engine::Player player(fixture.playerSettings());
    auto start = Clock::now();
    std::size_t total = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(fixture.packageDir() / "resources")) {
      total += ReadFile(entry.path()).size();
    }
    auto table = ReadFile(fixture.packageDir() / "resources" / QuillmereMainApp::ConstFileName());
    if (!QuillmereMainTea::DecryptInPlace(table, key)) return -1.0;
    auto catalogue = ReadFile(fixture.lastDir() / qm::pack::SettingsText(fixture.settings(), 8));
    auto json = qm::Base64Decode(
        std::string_view(reinterpret_cast<const char*>(catalogue.data()), catalogue.size()));
    auto parsed = nlohmann::json::parse(json.begin(), json.end());
    total += parsed.size();
    auto outer = engine::AssetBundle::LoadFromFile(fixture.lastDir() / prepared.codeFile);
    auto stem = prepared.codeFile.substr(0, prepared.codeFile.find('.'));
    auto text =
        outer->LoadAsset<engine::TextAsset>(stem + qm::pack::SettingsText(fixture.settings(), 19));
    std::vector<std::uint8_t> bytes = text->TakeBytes();
    if (!QuillmereMainTea::DecryptInPlace(bytes, key)) return -1.0;
    auto inner = engine::AssetBundle::LoadFromMemory(std::move(bytes));
    auto module = inner->LoadAsset<engine::TextAsset>("QuillmereStart.dll.bytes");
    int fd = ::memfd_create("module", MFD_CLOEXEC);
    const auto& moduleBytes = module->bytes();
    if (::write(fd, moduleBytes.data(), moduleBytes.size()) !=
        static_cast<ssize_t>(moduleBytes.size())) {
      return -1.0;
    }
    void* handle = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW);
    if (handle == nullptr) return -1.0;
    benchmark::DoNotOptimize(total);
    return std::chrono::duration<double>(Clock::now() - start).count();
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
  std::vector<double> starts;
  std::vector<double> references;
  double read_decrypt_total = 0;
  for (auto _ : state) {
    double seconds = TimedStartInChild(prepared);
    double reference = PlainStartInChild(prepared);
    if (seconds < 0 || reference < 0) {
      state.SkipWithError(seconds < 0 ? "the game entry did not run" : "the reference failed");
      return;
    }
    state.SetIterationTime(seconds);
    starts.push_back(seconds);
    references.push_back(reference);
    read_decrypt_total += ReadAndDecrypt(prepared, ciphertext);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["start_ms"] = 1e3 * median(starts);
  state.counters["plain_start_ms"] = 1e3 * median(references);
  state.counters["ratio"] = median(starts) / median(references);
  state.counters["read_decrypt_ms"] =
      1e3 * read_decrypt_total / static_cast<double>(state.iterations());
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

// start_ms: creation to entry (median); plain_start_ms: the reference (median); ratio: the first
// over the second; read_decrypt_ms: reading the files and decrypting with the copying calls in
// this process, the earlier reference, for comparison.
BENCHMARK(BM_WarmStartExample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_WarmStartLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

BENCHMARK_MAIN();
