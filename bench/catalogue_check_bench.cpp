// The version check's cost with and without a validator: a catalogue of 100,000 bundles (about
// 17 MB of Base64) served by a loopback nginx (started and stopped here, on 127.0.0.1), fetched
// into the current hot-fix directory with the player ticking as fast as it can. "full" is the
// unconditional fetch every check cost before validators were kept, the reference figure;
// "not_modified" sends the ETag of the file already there and gets a 304. Reported: wall time
// per check (ms), bytes received and MB/s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <random>

#include "bench/random_text.h"
#include "engine/player.h"
#include "engine/web_request.h"
#include "catalogue/ace_ab_cfg.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "testsupport/nginx_server.h"
#include "testsupport/package_fixture.h"

namespace {

namespace QH = QuillmereMain::AceHotFix;

using qmbench::Hex32;

struct World {
  qmtest::PackageFixture fixture;
  std::unique_ptr<engine::Player> player;
  std::unique_ptr<qmtest::NginxServer> nginx;
  std::string url;
  std::string entityTag;
  std::size_t catalogueBytes = 0;

  World() {
    fixture.WritePackage(qmtest::BaseSetSource());
    player = std::make_unique<engine::Player>(fixture.playerSettings());
    std::filesystem::create_directories(QH::AceHotFixResManager::HotFixCurDir());
    std::mt19937_64 random(7);
    QH::AceAbCfg cfg;
    cfg.hotVersion = 12;
    cfg.groups.resize(50);
    for (int i = 0; i < 100000; ++i) {
      QH::AceAbInfo info;
      info.name = "resources_game_" + std::to_string(i);
      info.md5 = Hex32(random);
      info.size = static_cast<std::int64_t>(1000 + random() % 1000000);
      info.parents = {"resources_game_" + std::to_string(random() % 2000)};
      auto& group = cfg.groups[static_cast<std::size_t>(i % 50)];
      group.name = "group" + std::to_string(i % 50);
      group.reses.push_back(std::move(info));
    }
    std::string text = cfg.ToFileText();
    catalogueBytes = text.size();
    auto www = fixture.root() / "www";
    std::filesystem::create_directories(www);
    std::ofstream(www / "res_cfg.txt", std::ios::binary) << text;
    for (const std::filesystem::path& folder : {fixture.root(), www}) {
      qmtest::MakeReadableByAll(folder);
    }
    nginx = std::make_unique<qmtest::NginxServer>(fixture.root() / "nginx", www,
                                                  qmtest::NginxServer::Options{1, false});
    url = nginx->url() + "/res_cfg.txt";
    entityTag = Check({}).second;
  }

  // One check; answers the bytes received and the answer's ETag.
  std::pair<std::uint64_t, std::string> Check(const std::string& ifNoneMatch) {
    auto request = engine::WebRequest::Get(url);
    request->SetDestination(QH::AceHotFixResManager::HotFixCurCfgPath());
    if (!ifNoneMatch.empty()) request->SetRequestHeader("If-None-Match", ifNoneMatch);
    request->SendWebRequest();
    while (!request->IsDone()) player->Tick();
    if (!request->succeeded()) return {0, {}};
    return {request->downloadedBytes(), request->entityTag()};
  }
};

World* world = nullptr;

void Checks(benchmark::State& state, bool conditional) {
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto [received, tag] = world->Check(conditional ? world->entityTag : std::string());
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (tag.empty()) state.SkipWithError("the check failed");
    bytes = received;
  }
  state.counters["bytes_received"] = static_cast<double>(bytes);
  state.counters["catalogue_bytes"] = static_cast<double>(world->catalogueBytes);
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) / 1e6 * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  World instance;
  world = &instance;
  benchmark::RegisterBenchmark("CatalogueCheck/full", Checks, false)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::RegisterBenchmark("CatalogueCheck/not_modified", Checks, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->ReportAggregatesOnly(true);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  world = nullptr;
  return 0;
}
