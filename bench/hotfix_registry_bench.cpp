// Registry build from a generated catalogue shaped like a real game: 100,000 bundles in 50
// groups, 2,000 shared bundles (atlases, shaders, fonts) with 0 to 2 parents among the earlier
// shared ones, every other bundle with 3 to 5 parents drawn from the shared ones. Reported
// separately: the catalogue load (file read, Base64, JSON into records), the dependency lists,
// and the whole RefreshAbCfg (load, registry fill with a file test per entry, lists), once with
// only the catalogue in the directory and once with every bundle file present, as on a device,
// with the build's peak extra memory sampled in a child (MiB); beside them the directory listing
// through std::filesystem and through the registry's own listing, and the name index beside
// plain absl::flat_hash_map. A hostile graph, parents drawn from all bundles, shows that the
// lists stay 4 bytes per entry however often a name recurs.
#include <absl/container/flat_hash_map.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <fstream>
#include <random>
#include <unordered_set>

#include "crypto/base64.h"
#include "engine/directory_names.h"
#include "engine/player.h"
#include "hotfix/ab_depend_lists.h"
#include "hotfix/ace_ab_cfg.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/name_index.h"
#include "launcher/strings/main_const.h"
#include "testsupport/child_process_timing.h"
#include "testsupport/package_fixture.h"

namespace {

namespace QH = QuillmereMain::AceHotFix;

std::string Hex32(std::mt19937_64& random) {
  static const char* digits = "0123456789abcdef";
  std::string text(32, '0');
  for (auto& c : text) c = digits[random() % 16];
  return text;
}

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

std::vector<QH::AbDependLists::Node> Nodes(const QH::AceAbCfg& cfg) {
  std::vector<QH::AbDependLists::Node> entries;
  for (const auto& entry : cfg.codes) entries.push_back({entry.name, &entry.parents});
  for (const auto& group : cfg.groups) {
    for (const auto& entry : group.reses) entries.push_back({entry.name, &entry.parents});
  }
  return entries;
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
    std::filesystem::create_directories(full_dir);
    std::ofstream(full_dir / "res_cfg.txt", std::ios::binary) << text;
    const std::string& ext = QuillmereMain::MainConst::bundleExt();
    auto touch = [&](const QH::AceAbInfo& info) { std::ofstream(full_dir / (info.md5 + ext)); };
    for (const auto& info : cfg.codes) touch(info);
    for (const auto& group : cfg.groups) {
      for (const auto& info : group.reses) touch(info);
    }
  }
  static Setup& Get() {
    static Setup setup;
    return setup;
  }
};

void BM_CatalogueLoad(benchmark::State& state) {
  auto& setup = Setup::Get();
  for (auto _ : state) {
    auto cfg = QH::AceAbCfg::Load(setup.dir / "res_cfg.txt");
    benchmark::DoNotOptimize(cfg);
  }
  state.counters["file_MB"] = static_cast<double>(setup.file_bytes) / 1e6;
}
BENCHMARK(BM_CatalogueLoad)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_CatalogueBase64Only(benchmark::State& state) {
  auto& setup = Setup::Get();
  std::string text = setup.cfg.ToFileText();
  for (auto _ : state) {
    auto bytes = qm::Base64Decode(text);
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_CatalogueBase64Only)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_DependencyLists(benchmark::State& state) {
  auto& setup = Setup::Get();
  auto entries = Nodes(setup.cfg);
  QH::AbDependLists lists;
  for (auto _ : state) lists.Build(entries);
  state.counters["lists"] = static_cast<double>(lists.listCount());
  state.counters["mean_list_length"] =
      static_cast<double>(lists.totalLength()) / static_cast<double>(lists.listCount());
}
BENCHMARK(BM_DependencyLists)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_RefreshAbCfg(benchmark::State& state) {
  auto& setup = Setup::Get();
  std::int32_t version = 0;
  for (auto _ : state) QH::AceHotFixResManager::RefreshAbCfg(version, setup.dir.string());
  state.counters["bundles"] = static_cast<double>(QH::AceHotFixResManager::AbPathInfos.size());
}
BENCHMARK(BM_RefreshAbCfg)->Unit(benchmark::kMillisecond)->MinTime(2);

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

void BM_RefreshAbCfgAllFilesPresent(benchmark::State& state) {
  auto& setup = Setup::Get();
  std::int32_t version = 0;
  for (auto _ : state) QH::AceHotFixResManager::RefreshAbCfg(version, setup.full_dir.string());
  state.counters["missing"] = static_cast<double>(QH::AceHotFixResManager::AbHotFixInfos.size());
  // The build's peak extra memory, sampled in a child: the registry the runs left is freed and
  // given back, the peak resident size is reset, and one build runs.
  state.counters["peak_extra_MiB"] = qmtest::ValueFromChild([&] {
    QH::AceHotFixResManager::AbPathInfos = QH::AceHotFixResManager::AbInfoMap{};
    QH::AceHotFixResManager::AbHotFixInfos = {};
    QH::AceHotFixResManager::AbPlatformRes = {};
    ::malloc_trim(0);
    long before = StatusKiB("VmRSS:");
    std::ofstream("/proc/self/clear_refs") << "5";
    std::int32_t childVersion = 0;
    QH::AceHotFixResManager::RefreshAbCfg(childVersion, setup.full_dir.string());
    return static_cast<double>(StatusKiB("VmHWM:") - before) / 1024.0;
  });
}
BENCHMARK(BM_RefreshAbCfgAllFilesPresent)->Unit(benchmark::kMillisecond)->MinTime(2);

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

// The registry's own listing of the same directory.
void BM_DirectoryNames(benchmark::State& state) {
  auto& setup = Setup::Get();
  for (auto _ : state) {
    engine::DirectoryNames names(setup.full_dir);
    benchmark::DoNotOptimize(names);
  }
}
BENCHMARK(BM_DirectoryNames)->Unit(benchmark::kMillisecond)->MinTime(2);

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
    QH::NameIndex index;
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
  QH::AbDependLists lists;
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

BENCHMARK_MAIN();
