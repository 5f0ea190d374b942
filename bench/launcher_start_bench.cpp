// Warm start of a package to the game's entry point (last hot-fix directory complete): the time
// from the launcher's creation to the entry call, next to a reference that does the same work
// with the plainest calls: read the built-in resources and decrypt the constant table in place,
// read the catalogue and parse its JSON, open the code bundle, decrypt the inner bundle in place,
// open it, write the module to a memory file and dlopen it. Start and reference each run in a
// process of their own, started afresh from this program and interleaved, so both meet fresh
// class-wide state, load their libraries and bind their symbols as a game's first frame does,
// and read from the same page cache. The reference leaves out the module's signature check and
// the catalogue's records and registry, which the start keeps.
//
// Packages: the example project's package with its own game module (timed to the return of the
// launcher's creation, after which the game's object exists), and a generated one with a
// 10,000-bundle catalogue and a 32 MiB code module (a probe module whose entry logs a line).
//
// Beside them, the tool end to end: `quillmere run --frames 1` on the example's warm package as a
// whole process, interleaved with `quillmere --version`, which loads the same program and
// libraries and does nothing else (run_ms, version_ms and their difference, medians).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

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

extern char** environ;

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

// The child's side of a fresh-process measurement: this program run again with kChildFlag,
// the kind of start and its paths. It writes three steady-clock readings in nanoseconds: when
// its main began, when the timed work began and when it ended (the game's entry), or fails.
constexpr const char* kChildFlag = "--warm-start-child";

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Creates the launcher as a host does and answers when the game entered, or 0.
std::int64_t LauncherStart(const engine::PlayerSettings& settings, std::int64_t& began) {
  engine::Log::SetConsoleOutput(false);
  std::int64_t entered = 0;
  // With QM_START_TRACE set, every log line goes to standard error with the milliseconds since
  // the launcher's creation, which shows where a start spends its time.
  const bool trace = std::getenv("QM_START_TRACE") != nullptr;
  engine::Log::AddListener(
      [&](const std::string& message, const engine::StackTrace&, engine::LogType) {
        if (message.rfind("probe module entry", 0) == 0) entered = Now();
        if (trace) {
          // Cut, since writing a whole catalogue line would take longer than the steps around it.
          std::fprintf(stderr, "%8.3f ms  %.100s\n", 1e-6 * static_cast<double>(Now() - began),
                       message.c_str());
        }
      });
  engine::Player player(settings);
  auto root = engine::GameObject::Create("QuillmereMainApp");
  began = Now();
  root->AddComponent<QuillmereMainApp>();
  // The example game's entry makes its object as it starts.
  bool gameStarted = false;
  for (const auto& object : player.roots()) gameStarted |= object->name() == "ExampleGame";
  if (entered == 0 && gameStarted) entered = Now();
  return entered;
}

// The reference start: the same files and bytes through the plainest calls. Answers when it
// ended, or 0.
std::int64_t PlainStart(const engine::PlayerSettings& settings,
                        const std::vector<std::uint8_t>& key,
                        const std::filesystem::path& catalogueFile,
                        const std::filesystem::path& codeFile, const std::string& innerAsset,
                        std::int64_t& began) {
  engine::Log::SetConsoleOutput(false);
  engine::Player player(settings);
  began = Now();
  std::size_t total = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(settings.packagePath / "resources")) {
    total += ReadFile(entry.path()).size();
  }
  auto table = ReadFile(settings.packagePath / "resources" / QuillmereMainApp::ConstFileName());
  if (!QuillmereMainTea::DecryptInPlace(table, key)) return 0;
  auto catalogue = ReadFile(catalogueFile);
  auto json = qm::Base64Decode(
      std::string_view(reinterpret_cast<const char*>(catalogue.data()), catalogue.size()));
  auto parsed = nlohmann::json::parse(json.begin(), json.end());
  total += parsed.size();
  auto outer = engine::AssetBundle::LoadFromFile(codeFile);
  if (!outer) return 0;
  auto text = outer->LoadAsset<engine::TextAsset>(innerAsset);
  if (!text) return 0;
  std::vector<std::uint8_t> bytes = text->TakeBytes();
  if (!QuillmereMainTea::DecryptInPlace(bytes, key)) return 0;
  auto inner = engine::AssetBundle::LoadFromMemory(std::move(bytes));
  if (!inner) return 0;
  auto module = inner->LoadAsset<engine::TextAsset>("QuillmereStart.dll.bytes");
  if (!module) return 0;
  int fd = ::memfd_create("module", MFD_CLOEXEC);
  const auto& moduleBytes = module->bytes();
  if (::write(fd, moduleBytes.data(), moduleBytes.size()) !=
      static_cast<ssize_t>(moduleBytes.size())) {
    return 0;
  }
  void* handle = ::dlopen(("/proc/self/fd/" + std::to_string(fd)).c_str(), RTLD_NOW);
  if (handle == nullptr) return 0;
  benchmark::DoNotOptimize(total);
  return Now();
}

// argv: kChildFlag, "start" or "plain", package, data directory, then for "plain" the main key
// in hex, the catalogue file, the code bundle file and the inner bundle's asset name.
int RunChild(int argc, char** argv) {
  std::int64_t main_began = Now();
  if (argc < 5) return 2;
  std::string kind = argv[2];
  engine::PlayerSettings settings{.packagePath = argv[3], .persistentDataPath = argv[4]};
  std::int64_t began = 0;
  std::int64_t ended = 0;
  if (kind == "start") {
    ended = LauncherStart(settings, began);
  } else if (kind == "plain" && argc == 9) {
    ended = PlainStart(settings, qm::pack::HexDecode(argv[5]), argv[6], argv[7], argv[8], began);
  } else {
    return 2;
  }
  if (ended == 0) return 1;
  std::printf("%lld %lld %lld\n", static_cast<long long>(main_began), static_cast<long long>(began),
              static_cast<long long>(ended));
  std::fflush(stdout);
  // No exit handlers: a host that has started its game does not tear it down either.
  std::_Exit(0);
}

struct FreshTiming {
  double work = -1;   // seconds from the start of the timed work to its end
  double whole = -1;  // seconds from the spawn of the process to the end of the timed work
  double load = -1;   // seconds from the spawn of the process to its main, libraries loaded
};

FreshTiming TimeFreshProcess(const std::vector<std::string>& arguments) {
  std::int64_t spawned = Now();
  auto output = qmtest::OutputOfFreshProcess(arguments);
  FreshTiming timing;
  long long main_began = 0;
  long long began = 0;
  long long ended = 0;
  if (output && std::sscanf(output->c_str(), "%lld %lld %lld", &main_began, &began, &ended) == 3) {
    timing.work = 1e-9 * static_cast<double>(ended - began);
    timing.whole = 1e-9 * static_cast<double>(ended - spawned);
    timing.load = 1e-9 * static_cast<double>(main_began - spawned);
  }
  return timing;
}

FreshTiming TimedStartInChild(const Prepared& prepared) {
  const auto& fixture = *prepared.fixture;
  return TimeFreshProcess(
      {kChildFlag, "start", fixture.packageDir().string(), fixture.dataDir().string()});
}

FreshTiming PlainStartInChild(const Prepared& prepared) {
  const auto& fixture = *prepared.fixture;
  auto stem = prepared.codeFile.substr(0, prepared.codeFile.find('.'));
  return TimeFreshProcess(
      {kChildFlag, "plain", fixture.packageDir().string(), fixture.dataDir().string(),
       qm::pack::HexEncode(fixture.settings().mainKey),
       (fixture.lastDir() / qm::pack::SettingsText(fixture.settings(), 8)).string(),
       (fixture.lastDir() / prepared.codeFile).string(),
       stem + qm::pack::SettingsText(fixture.settings(), 19)});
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
  std::vector<double> wholeStarts;
  std::vector<double> wholeReferences;
  std::vector<double> loads;
  std::vector<double> loadReferences;
  double read_decrypt_total = 0;
  for (auto _ : state) {
    FreshTiming start = TimedStartInChild(prepared);
    FreshTiming reference = PlainStartInChild(prepared);
    if (start.work < 0 || reference.work < 0) {
      state.SkipWithError(start.work < 0 ? "the game entry did not run" : "the reference failed");
      return;
    }
    state.SetIterationTime(start.work);
    starts.push_back(start.work);
    references.push_back(reference.work);
    wholeStarts.push_back(start.whole);
    wholeReferences.push_back(reference.whole);
    loads.push_back(start.load);
    loadReferences.push_back(reference.load);
    read_decrypt_total += ReadAndDecrypt(prepared, ciphertext);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["start_ms"] = 1e3 * median(starts);
  state.counters["plain_start_ms"] = 1e3 * median(references);
  state.counters["ratio"] = median(starts) / median(references);
  state.counters["spawn_to_entry_ms"] = 1e3 * median(wholeStarts);
  state.counters["plain_spawn_to_end_ms"] = 1e3 * median(wholeReferences);
  state.counters["spawn_to_main_ms"] = 1e3 * median(loads);
  state.counters["plain_spawn_to_main_ms"] = 1e3 * median(loadReferences);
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

// Seconds from the spawn of the tool with `arguments` to its end, its output dropped; -1 when it
// could not start or ended with a status other than 0 or `alsoFine`.
double ToolSeconds(const std::vector<std::string>& arguments, int alsoFine = 0) {
  std::string tool = (LibDir().parent_path() / "bin" / "quillmere").string();
  std::vector<std::string> words = arguments;
  words.insert(words.begin(), tool);
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  bool fine = WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == alsoFine);
  return fine ? seconds : -1;
}

// run's status when the game did not enter within its frames: the start itself went as it should.
constexpr int kNotEnteredInTime = 6;

void BM_RunOneFrameBesideVersion(benchmark::State& state) {
  static const Prepared prepared = Prepare(ExampleSource());
  std::vector<double> runs;
  std::vector<double> versions;
  for (auto _ : state) {
    double run = ToolSeconds({"run", "--package", prepared.fixture->packageDir().string(), "--data",
                              prepared.fixture->dataDir().string(), "--frames", "1", "-q"},
                             kNotEnteredInTime);
    double version = ToolSeconds({"--version"});
    if (run < 0 || version < 0) {
      state.SkipWithError("the tool did not run");
      return;
    }
    state.SetIterationTime(run);
    runs.push_back(run);
    versions.push_back(version);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  state.counters["run_ms"] = 1e3 * median(runs);
  state.counters["version_ms"] = 1e3 * median(versions);
  state.counters["difference_ms"] = 1e3 * (median(runs) - median(versions));
}

}  // namespace

// start_ms: creation of the launcher to the entry (median); plain_start_ms: the reference's work
// (median); ratio: the first over the second; spawn_to_entry_ms and plain_spawn_to_end_ms: the
// same ends measured from the spawn of the process, loading of the program and its libraries
// included; spawn_to_main_ms and plain_spawn_to_main_ms: the spawn to the child's main, which is
// loading the program and the libraries it links (the engine's back-end modules are not among
// them, since a start uses none); read_decrypt_ms: reading the files and decrypting with the
// copying calls in this process, for comparison.
BENCHMARK(BM_WarmStartExample)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_WarmStartLarge)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_RunOneFrameBesideVersion)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(30);

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == kChildFlag) return RunChild(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
