// The report page at scale: a catalogue of 3,000 and of 30,000 bundles (four assets each) against
// its next version, which changes a third of the bundles (half of those with a patch), removes
// one in a hundred and adds one in a hundred. "build" times the update's figures (the diff, the
// asset diff) and the page; its reference is the page of the catalogue alone ("build_plain"), so
// the update's share shows. "browser" times a headless chromium that loads the page, sorts the
// update's table by its network column and filters the bundles and the asset changes (from the
// page's address); its reference is the same load without a sort or filter ("browser_plain").
// Reported: wall time per run (ms) and the page's size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>

#include "bench/random_text.h"
#include "engine/web_request.h"
#include "testsupport/temp_dir.h"
#include "tools/asset_diff.h"
#include "tools/catalogue_diff.h"
#include "tools/report_page.h"

namespace {

namespace QH = QuillmereMain::AceHotFix;

struct Versions {
  QH::AceAbCfg older;
  QH::AceAbCfg newer;
  QH::PatchIndex index;
  std::vector<qm::tools::BundleAssets> olderAssets;
  std::vector<qm::tools::BundleAssets> newerAssets;
};

qm::tools::BundleAssets AssetsOf(const std::string& bundle, std::mt19937_64& random) {
  qm::tools::BundleAssets record{.bundle = bundle};
  for (const char* asset : {"mesh", "texture", "sound", "script"}) {
    record.assets.push_back({asset, "TextAsset", static_cast<std::int64_t>(100 + random() % 100000),
                             qmbench::Hex32(random) + qmbench::Hex32(random)});
  }
  return record;
}

Versions MakeVersions(int bundles) {
  std::mt19937_64 random(static_cast<std::uint64_t>(bundles));
  Versions v;
  v.older.hotVersion = 1;
  v.newer.hotVersion = 2;
  for (int i = 0; i < bundles; ++i) {
    if (i % 100 == 0) {
      v.older.groups.push_back({"group" + std::to_string(i / 100), {}});
      v.newer.groups.push_back({"group" + std::to_string(i / 100), {}});
    }
    QH::AceAbInfo entry;
    entry.name = "resources_" + std::to_string(i);
    entry.md5 = qmbench::Hex32(random);
    entry.size = static_cast<std::int64_t>(1000 + random() % 1000000);
    v.older.groups.back().reses.push_back(entry);
    auto assets = AssetsOf(entry.name, random);
    v.olderAssets.push_back(assets);
    if (i % 100 == 7) continue;  // removed
    if (i % 3 == 0) {
      std::string from = entry.md5;
      entry.md5 = qmbench::Hex32(random);
      assets.assets[1].sha256 = qmbench::Hex32(random);
      if (i % 2 == 0) {
        v.index.patches.push_back({from, entry.md5, from + "-" + entry.md5 + ".zst",
                                   entry.size / 20, qmbench::Hex32(random), 0});
      }
    }
    v.newer.groups.back().reses.push_back(entry);
    v.newerAssets.push_back(std::move(assets));
    if (i % 100 == 50) {
      QH::AceAbInfo added;
      added.name = "resources_new_" + std::to_string(i);
      added.md5 = qmbench::Hex32(random);
      added.size = 5000;
      v.newer.groups.back().reses.push_back(added);
      v.newerAssets.push_back(AssetsOf(added.name, random));
    }
  }
  return v;
}

std::string Page(const Versions& v, bool update) {
  qm::tools::ReportPageInput input;
  input.report = qm::tools::MakeReport(v.newer, "/nonexistent/res_cfg.txt", ".ab");
  input.catalogue = &v.newer;
  input.assets = v.newerAssets;
  std::optional<qm::tools::CatalogueDiff> diff;
  std::optional<qm::tools::AssetDiff> assets;
  if (update) {
    diff = qm::tools::DiffCatalogues(v.older, v.newer, &v.index);
    assets = qm::tools::DiffAssets(*diff, v.olderAssets, v.newerAssets);
    input.diff = &*diff;
    input.assetDiff = &*assets;
    input.olderLocation = "version 1";
  }
  return qm::tools::ReportPage(input);
}

void Build(benchmark::State& state, bool update) {
  Versions v = MakeVersions(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    std::string page = Page(v, update);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["page_MB"] = static_cast<double>(bytes) / 1e6;
}

void Browse(benchmark::State& state, bool sortAndFilter) {
  if (std::system("command -v chromium >/dev/null") != 0) {
    state.SkipWithError("chromium is not installed (scripts/setup.sh installs it)");
    return;
  }
  qmtest::TempDir dir;
  const auto page = dir / "report.html";
  std::ofstream(page, std::ios::binary)
      << Page(MakeVersions(static_cast<int>(state.range(0))), true);
  const std::string url =
      engine::FileUrl(page) +
      (sortAndFilter ? "#diff.sort=6.desc&bundles.filter=resources_4&asset-diff.filter=texture"
                     : "");
  const std::string command =
      "chromium --headless --no-sandbox --disable-gpu --no-first-run --mute-audio "
      "--user-data-dir='" +
      (dir / "profile").string() + "' --dump-dom '" + url + "' 2>/dev/null | grep -c " +
      "'data-ready=\"yes\"' >/dev/null";
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (status != 0) state.SkipWithError("the page did not get ready in the browser");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  using Case = void (*)(benchmark::State&, bool);
  struct Registered {
    const char* name;
    Case run;
    bool flag;
  };
  for (const Registered& each : {Registered{"ReportPage/build", Build, true},
                                 Registered{"ReportPage/build_plain", Build, false},
                                 Registered{"ReportPage/browser", Browse, true},
                                 Registered{"ReportPage/browser_plain", Browse, false}}) {
    benchmark::RegisterBenchmark(each.name, each.run, each.flag)
        ->Arg(3000)
        ->Arg(30000)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
