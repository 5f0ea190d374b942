// Registry build from a generated catalogue shaped like a real game: 100,000 bundles in 50
// groups, 2,000 shared bundles (atlases, shaders, fonts) with 0 to 2 parents among the earlier
// shared ones, every other bundle with 3 to 5 parents drawn from the shared ones, every entry with
// its content digest.
//
// The whole RefreshAbCfg is timed once with only the catalogue in the directory and once with
// every bundle file present at its catalogue size, as on a device; each iteration runs the build
// on one thread and on the default threads, interleaved, beside a plain reference of the same
// work written without the project (below). The in-process runs reuse a warm heap; the three run
// again in fresh processes, which report the build's time and its peak extra memory (MiB), as a
// start meets them, and those are the figures to compare. Beside them, on their own, the parts: the
// catalogue load (file read, Base64, JSON into records; freeing them untimed), the dependency lists
// (a fresh object each time) and the look-ups of every bundle file, next to a listing of the
// directory with std::filesystem. Parts run on several threads at once in a build, so they do not
// add up to it. The name index is timed beside plain absl::flat_hash_map, and a hostile graph,
// parents drawn from all bundles, shows that the lists stay 4 bytes per entry however often a name
// recurs.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <simdjson.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <unordered_set>

#include "bench/random_text.h"
#include "catalogue/ace_ab_cfg.h"
#include "crypto/base64.h"
#include "engine/file_lookup.h"
#include "engine/player.h"
#include "hotfix/ab_depend_lists.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/name_index.h"
#include "strings/main_const.h"
#include "testsupport/package_fixture.h"

namespace {

namespace QH = QuillmereMain::AceHotFix;

using qmbench::Hex32;

QH::AceAbCfg GameShapedCatalogue(int bundles, int groups, int shared) {
  std::mt19937_64 random(42);
  QH::AceAbCfg cfg;
  cfg.hotVersion = 12;
  cfg.platform = "Android";
  cfg.groups.resize(static_cast<std::size_t>(groups));
  for (int g = 0; g < groups; ++g)
    cfg.groups[static_cast<std::size_t>(g)].name = "group" + std::to_string(g);
  auto shared_name = [](int i) { return "resources_shared_" + std::to_string(i); };
  for (int i = 0; i < bundles; ++i) {
    QH::AceAbInfo info;
    info.e = static_cast<int>(random() % 2);
    info.md5 = Hex32(random);
    info.size = static_cast<std::int64_t>(1000 + random() % 1000000);
    info.xxh128 = Hex32(random);
    if (i < shared) {
      info.name = shared_name(i);
      int parents = i == 0 ? 0 : static_cast<int>(random() % 3);
      for (int p = 0; p < parents; ++p) {
        info.parents.push_back(shared_name(static_cast<int>(random() % static_cast<unsigned>(i))));
      }
      cfg.groups[0].reses.push_back(std::move(info));
    } else {
      info.name = "resources_game_" + std::to_string(i);
      int parents = 3 + static_cast<int>(random() % 3);
      for (int p = 0; p < parents; ++p) {
        info.parents.push_back(
            shared_name(static_cast<int>(random() % static_cast<unsigned>(shared))));
      }
      cfg.groups[1 + static_cast<std::size_t>(i % (groups - 1))].reses.push_back(std::move(info));
    }
  }
  return cfg;
}

QH::AceAbCfg HostileCatalogue(int bundles) {
  std::mt19937_64 random(7);
  QH::AceAbCfg cfg;
  cfg.groups.resize(1);
  for (int i = 0; i < bundles; ++i) {
    QH::AceAbInfo info;
    info.name = "resources_b_" + std::to_string(i);
    info.md5 = Hex32(random);
    int parents = 3 + static_cast<int>(random() % 3);
    for (int p = 0; p < parents; ++p) {
      info.parents.push_back("resources_b_" +
                             std::to_string(random() % static_cast<unsigned>(bundles)));
    }
    cfg.groups[0].reses.push_back(std::move(info));
  }
  return cfg;
}

std::vector<QH::internal::AbDependLists::Node> Nodes(const QH::AceAbCfg& cfg) {
  std::vector<QH::internal::AbDependLists::Node> entries;
  for (const auto& entry : cfg.codes) entries.push_back({entry.name, &entry.parents});
  for (const auto& group : cfg.groups) {
    for (const auto& entry : group.reses) entries.push_back({entry.name, &entry.parents});
  }
  return entries;
}

// Writes `text` as the catalogue of `dir` beside a file for every bundle of `cfg`: sparse files of
// the catalogue's sizes, so that the size check finds them whole without taking the disk space.
void WriteFullDirectory(const std::filesystem::path& dir, const QH::AceAbCfg& cfg,
                        const std::string& text) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "res_cfg.txt", std::ios::binary) << text;
  const std::string& ext = QuillmereMain::MainConst::bundleExt();
  auto touch = [&](const QH::AceAbInfo& info) {
    auto file = dir / (info.md5 + ext);
    std::ofstream{file};
    std::filesystem::resize_file(file, static_cast<std::uintmax_t>(info.size));
  };
  for (const auto& info : cfg.codes) touch(info);
  for (const auto& group : cfg.groups) {
    for (const auto& info : group.reses) touch(info);
  }
}

// One package (for the constant strings), one player and one catalogue file for the run.
struct Setup {
  qmtest::PackageFixture fixture;
  std::unique_ptr<engine::Player> player;
  std::filesystem::path dir;
  // The same catalogue beside a file for every bundle, as on a device.
  std::filesystem::path full_dir;
  QH::AceAbCfg cfg;
  std::size_t file_bytes = 0;
  Setup() {
    fixture.WritePackage(qmtest::BaseSetSource());
    player = std::make_unique<engine::Player>(fixture.playerSettings());
    dir = fixture.root() / "catalogue";
    std::filesystem::create_directories(dir);
    cfg = GameShapedCatalogue(100000, 50, 2000);
    std::string text = cfg.ToFileText();
    file_bytes = text.size();
    std::ofstream(dir / "res_cfg.txt", std::ios::binary) << text;
    full_dir = fixture.root() / "full";
    WriteFullDirectory(full_dir, cfg, text);
  }
  static Setup& Get() {
    static Setup setup;
    return setup;
  }
};

void BM_CatalogueLoad(benchmark::State& state) {
  auto& setup = Setup::Get();
  const auto threads = static_cast<unsigned>(state.range(0));
  for (auto _ : state) {
    auto cfg = QH::AceAbCfg::Load(setup.dir / "res_cfg.txt", threads);
    benchmark::DoNotOptimize(cfg);
    state.PauseTiming();
    cfg.reset();
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(setup.file_bytes) / 1e6;
}
BENCHMARK(BM_CatalogueLoad)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// Into a fresh buffer each time, as a load decodes.
void BM_CatalogueBase64Only(benchmark::State& state) {
  auto& setup = Setup::Get();
  std::string text = setup.cfg.ToFileText();
  for (auto _ : state) {
    auto bytes = qm::Base64Decode(text);
    benchmark::DoNotOptimize(bytes);
    state.PauseTiming();
    bytes = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CatalogueBase64Only)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_DependencyLists(benchmark::State& state) {
  auto& setup = Setup::Get();
  auto entries = Nodes(setup.cfg);
  std::size_t lists = 0;
  std::size_t length = 0;
  for (auto _ : state) {
    auto built = std::make_unique<QH::internal::AbDependLists>();
    built->Build(entries);
    state.PauseTiming();
    lists = built->listCount();
    length = built->totalLength();
    built.reset();
    state.ResumeTiming();
  }
  state.counters["lists"] = static_cast<double>(lists);
  state.counters["mean_list_length"] = static_cast<double>(length) / static_cast<double>(lists);
}
BENCHMARK(BM_DependencyLists)->Unit(benchmark::kMillisecond)->MinTime(2);

double MillisecondsOf(const std::function<void()>& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The plain reference: the registry's work as a straightforward program would do it on one
// thread, with none of the project's code: read the file, Base64 through OpenSSL, the JSON through
// simdjson's DOM into plain records, a flat_hash_map from name to entry, one fstatat per bundle
// file with its size compared, and each bundle's transitive parents in depth-first pre-order as
// indices. It checks no field beyond the sizes, so it is a floor for ours, which checks every one.
struct PlainEntry {
  std::string name;
  std::string md5;
  std::string xxh128;
  std::string sha256;
  std::string group;
  std::int64_t size = 0;
  bool encrypted = false;
  std::vector<std::string> parents;
};

struct PlainRegistry {
  std::vector<PlainEntry> entries;
  absl::flat_hash_map<std::string_view, std::uint32_t> index;
  std::vector<std::vector<std::uint32_t>> lists;
  std::vector<std::uint32_t> missing;
};

PlainEntry PlainEntryOf(simdjson::dom::object object, const std::string& group) {
  PlainEntry entry;
  entry.group = group;
  for (auto [key, value] : object) {
    if (key == "name") {
      entry.name = std::string(std::string_view(value));
    } else if (key == "md5") {
      entry.md5 = std::string(std::string_view(value));
    } else if (key == "xxh128") {
      entry.xxh128 = std::string(std::string_view(value));
    } else if (key == "sha256") {
      entry.sha256 = std::string(std::string_view(value));
    } else if (key == "size") {
      entry.size = std::int64_t(value);
    } else if (key == "e") {
      entry.encrypted = std::int64_t(value) == 1;
    } else if (key == "parents") {
      for (auto parent : simdjson::dom::array(value))
        entry.parents.emplace_back(std::string_view(parent));
    }
  }
  return entry;
}

std::unique_ptr<PlainRegistry> PlainRegistryBuild(const std::string& dir) {
  auto registry = std::make_unique<PlainRegistry>();
  const std::string prefix = dir + "/";
  std::string text;
  {
    std::ifstream in(prefix + "res_cfg.txt", std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string json(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(json.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) throw std::runtime_error("the catalogue is not Base64");
  json.resize(static_cast<std::size_t>(length) - (text.ends_with("==") ? 2 : text.ends_with("=")));
  simdjson::dom::parser parser;
  simdjson::dom::element root = parser.parse(json);
  for (auto code : simdjson::dom::array(root["codes"]))
    registry->entries.push_back(PlainEntryOf(code, ""));
  for (simdjson::dom::object group : simdjson::dom::array(root["groups"])) {
    std::string name{std::string_view(group["name"])};
    for (auto entry : simdjson::dom::array(group["reses"]))
      registry->entries.push_back(PlainEntryOf(entry, name));
  }
  auto& entries = registry->entries;
  registry->index.reserve(entries.size());
  for (std::uint32_t i = 0; i < entries.size(); ++i) registry->index.emplace(entries[i].name, i);
  const std::string& ext = QuillmereMain::MainConst::bundleExt();
  int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  std::string file;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    file.assign(entries[i].md5).append(ext);
    struct stat status {};
    if (::fstatat(dir_fd, file.c_str(), &status, 0) != 0 || status.st_size != entries[i].size)
      registry->missing.push_back(i);
  }
  ::close(dir_fd);
  registry->lists.resize(entries.size());
  std::vector<std::uint32_t> stamp(entries.size(), 0);
  std::vector<std::pair<std::uint32_t, std::size_t>> stack;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    if (entries[i].parents.empty()) continue;
    auto& list = registry->lists[i];
    stack.assign(1, {i, 0});
    while (!stack.empty()) {
      auto& [at, next] = stack.back();
      if (next == entries[at].parents.size()) {
        stack.pop_back();
        continue;
      }
      auto found = registry->index.find(entries[at].parents[next++]);
      if (found == registry->index.end() || stamp[found->second] == i + 1) continue;
      stamp[found->second] = i + 1;
      list.push_back(found->second);
      stack.push_back({found->second, 0});
    }
  }
  return registry;
}

// Each iteration builds the plain reference, the registry on one thread, then on the default
// threads; the iteration's time is the default build's, and the three means are counters.
void RegistryBuild(benchmark::State& state, const std::filesystem::path& dir) {
  double plain = 0;
  double reference = 0;
  double ours = 0;
  std::int32_t version = 0;
  for (auto _ : state) {
    std::unique_ptr<PlainRegistry> built;
    plain += MillisecondsOf([&] { built = PlainRegistryBuild(dir.string()); });
    benchmark::DoNotOptimize(built);
    built.reset();
    reference +=
        MillisecondsOf([&] { QH::AceHotFixResManager::RefreshAbCfg(version, dir.string(), 1); });
    double once =
        MillisecondsOf([&] { QH::AceHotFixResManager::RefreshAbCfg(version, dir.string(), 0); });
    ours += once;
    state.SetIterationTime(once / 1e3);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plain / n;
  state.counters["one_thread_ms"] = reference / n;
  state.counters["threads_ms"] = ours / n;
  state.counters["bundles"] = static_cast<double>(QH::AceHotFixResManager::AbPathInfos.size());
  state.counters["missing"] = static_cast<double>(QH::AceHotFixResManager::AbHotFixInfos.size());
}

void BM_RegistryBuildCatalogueOnly(benchmark::State& state) {
  RegistryBuild(state, Setup::Get().dir);
}
BENCHMARK(BM_RegistryBuildCatalogueOnly)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

void BM_RegistryBuildAllFilesPresent(benchmark::State& state) {
  RegistryBuild(state, Setup::Get().full_dir);
}
BENCHMARK(BM_RegistryBuildAllFilesPresent)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// A figure of /proc/self/status in KiB.
long StatusKiB(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == key) {
      long kib = 0;
      status >> kib;
      return kib;
    }
  }
  return 0;
}

constexpr const char* kChildFlag = "--registry-build-child";

// The fresh process's part: one build of the registry from `dir` on `threads` threads, or of the
// plain reference where `threads` is "plain", printed as its time in ms and its peak and kept
// extra memory in MiB (the registry stays alive).
int BuildInFreshProcess(const char* dir, const char* threads) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource());
  engine::Player player(fixture.playerSettings());
  long before = StatusKiB("VmRSS:");
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
  std::int32_t version = 0;
  std::unique_ptr<PlainRegistry> plain;
  double ms = MillisecondsOf([&] {
    if (std::strcmp(threads, "plain") == 0) {
      plain = PlainRegistryBuild(dir);
    } else {
      QH::AceHotFixResManager::RefreshAbCfg(version, dir,
                                            static_cast<unsigned>(std::stoul(threads)));
    }
  });
  benchmark::DoNotOptimize(plain);
  double peak = static_cast<double>(StatusKiB("VmHWM:") - before) / 1024.0;
  double kept = static_cast<double>(StatusKiB("VmRSS:") - before) / 1024.0;
  std::printf("%f %f %f\n", ms, peak, kept);
  return 0;
}

struct ChildFigures {
  double ms = -1;
  double peak_MiB = -1;
  double kept_MiB = -1;
};

// Runs this program again as a fresh process for one build and reads what it prints.
ChildFigures BuildInChild(const std::filesystem::path& dir, const std::string& threads) {
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string threads_text = threads;
  std::string dir_text = dir.string();
  char* argv[] = {self.data(), const_cast<char*>(kChildFlag), dir_text.data(), threads_text.data(),
                  nullptr};
  int pipe_fds[2];
  ChildFigures figures;
  if (::pipe(pipe_fds) != 0) return figures;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer); got > 0;
       got = ::read(pipe_fds[0], buffer, sizeof buffer)) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipe_fds[0]);
  if (spawned != 0) return figures;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The figures are the last line; the build's own log lines may come before it.
  auto last = out.find_last_of('\n', out.size() - 2);
  std::sscanf(out.c_str() + (last == std::string::npos ? 0 : last + 1), "%lf %lf %lf", &figures.ms,
              &figures.peak_MiB, &figures.kept_MiB);
  return figures;
}

void BM_RegistryBuildFreshProcess(benchmark::State& state) {
  auto& setup = Setup::Get();
  ChildFigures plain_sum{0, 0, 0};
  ChildFigures reference_sum{0, 0, 0};
  ChildFigures ours_sum{0, 0, 0};
  auto add = [](ChildFigures& sum, const ChildFigures& one) {
    sum.ms += one.ms;
    sum.peak_MiB += one.peak_MiB;
    sum.kept_MiB += one.kept_MiB;
  };
  for (auto _ : state) {
    add(plain_sum, BuildInChild(setup.full_dir, "plain"));
    add(reference_sum, BuildInChild(setup.full_dir, "1"));
    ChildFigures ours = BuildInChild(setup.full_dir, "0");
    add(ours_sum, ours);
    state.SetIterationTime(ours.ms / 1e3);
  }
  auto n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plain_sum.ms / n;
  state.counters["plain_peak_MiB"] = plain_sum.peak_MiB / n;
  state.counters["one_thread_ms"] = reference_sum.ms / n;
  state.counters["one_thread_peak_MiB"] = reference_sum.peak_MiB / n;
  state.counters["threads_ms"] = ours_sum.ms / n;
  state.counters["threads_peak_MiB"] = ours_sum.peak_MiB / n;
  state.counters["kept_MiB"] = ours_sum.kept_MiB / n;
}
BENCHMARK(BM_RegistryBuildFreshProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// The reference for the directory's part: its names listed with std::filesystem into a set.
void BM_ListingOnly(benchmark::State& state) {
  auto& setup = Setup::Get();
  for (auto _ : state) {
    std::unordered_set<std::string> names;
    for (const auto& file : std::filesystem::directory_iterator(setup.full_dir)) {
      names.insert(file.path().filename().string());
    }
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_ListingOnly)->Unit(benchmark::kMillisecond)->MinTime(2);

// The registry's look-up of every bundle file, the size check's part of a build.
void BM_FileLookups(benchmark::State& state) {
  auto& setup = Setup::Get();
  std::vector<std::string> names;
  const std::string& ext = QuillmereMain::MainConst::bundleExt();
  for (const auto& group : setup.cfg.groups) {
    for (const auto& entry : group.reses) names.push_back(entry.md5 + ext);
  }
  for (auto _ : state) {
    auto found = engine::LookUpFiles(
        setup.full_dir, names.size(), [&](std::size_t i) { return std::string_view(names[i]); },
        static_cast<unsigned>(state.range(0)));
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_FileLookups)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

// The name index's work in a registry build: every catalogue name added, then each looked up
// three times (registry, lists, parents), against the same on absl::flat_hash_map.
std::vector<std::string> CatalogueNames(const QH::AceAbCfg& cfg) {
  std::vector<std::string> names;
  for (const auto& group : cfg.groups) {
    for (const auto& entry : group.reses) names.push_back(entry.name);
  }
  return names;
}

void BM_NameIndex(benchmark::State& state) {
  auto names = CatalogueNames(Setup::Get().cfg);
  for (auto _ : state) {
    QH::internal::NameIndex index;
    index.Reserve(names.size());
    for (const auto& name : names) index.Insert(name);
    std::uint64_t sum = 0;
    for (int round = 0; round < 3; ++round) {
      for (const auto& name : names) sum += index.Find(name);
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_NameIndex)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_AbslFlatHashMap(benchmark::State& state) {
  auto names = CatalogueNames(Setup::Get().cfg);
  for (auto _ : state) {
    absl::flat_hash_map<std::string_view, std::uint32_t> index;
    index.reserve(names.size());
    for (const auto& name : names)
      index.try_emplace(name, static_cast<std::uint32_t>(index.size()));
    std::uint64_t sum = 0;
    for (int round = 0; round < 3; ++round) {
      for (const auto& name : names) sum += index.find(name)->second;
    }
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_AbslFlatHashMap)->Unit(benchmark::kMillisecond)->MinTime(1);

void BM_HostileDependencyLists(benchmark::State& state) {
  auto cfg = HostileCatalogue(static_cast<int>(state.range(0)));
  auto entries = Nodes(cfg);
  QH::internal::AbDependLists lists;
  for (auto _ : state) lists.Build(entries);
  double total = static_cast<double>(lists.totalLength());
  state.counters["total_entries"] = total;
  state.counters["list_MiB"] = total * 4 / (1 << 20);
  // What lists of copied names would take (a 32-byte string object plus its text per entry).
  state.counters["copied_names_MiB"] = total * (32 + 16) / (1 << 20);
}
BENCHMARK(BM_HostileDependencyLists)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Writes the directory with every bundle file present to `dir` and leaves it there, so that a
// lone fresh-process build can be profiled: `--registry-build-child DIR THREADS` (or `plain`).
int MakeFullDirectory(const char* dir) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource());
  engine::Player player(fixture.playerSettings());
  auto cfg = GameShapedCatalogue(100000, 50, 2000);
  WriteFullDirectory(dir, cfg, cfg.ToFileText());
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], kChildFlag) == 0)
    return BuildInFreshProcess(argv[2], argv[3]);
  if (argc == 3 && std::strcmp(argv[1], "--registry-make-directory") == 0)
    return MakeFullDirectory(argv[2]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
