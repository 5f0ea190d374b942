// The asynchronous bundle reader on 20 encrypted bundles of 16 MiB from local storage: MB/s of
// the whole load, and the main thread's work per frame while it runs (mean and worst frame, in
// ms), with the player ticking as fast as it can.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "crypto/xxtea.h"
#include "engine/bundle_builder.h"
#include "engine/clock.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_host.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/ace_load_async.h"
#include "launcher/strings/main_const.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

namespace {

using QuillmereMain::AceHotFix::AceHotFixHost;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::AceLoadAsync;
namespace fs = std::filesystem;

constexpr int kBundles = 20;
constexpr std::size_t kBundleBytes = 16u << 20;

void BM_ReaderEncryptedBundles(benchmark::State& state) {
  qmtest::TempDir dir;
  auto settings = qm::pack::BuildSettings::Default();
  qm::pack::WriteLauncherResources(settings, dir / "package" / "resources");
  engine::Player player(
      engine::PlayerSettings{.packagePath = dir / "package", .persistentDataPath = dir / "data"});
  fs::create_directories(AceHotFixResManager::HotFixCurDir());
  AceHotFixResManager::FixHost =
      engine::GameObject::Create("reader host")->AddComponent<AceHotFixHost>();
  std::vector<std::shared_ptr<AceHotFixResManager::AbInfo>> entries;
  {
    engine::BundleBuilder builder;
    builder.Add("payload.bin", "TextAsset", qmtest::PatternBytes(kBundleBytes - 4096, 11));
    auto encrypted = QuillmereMainTea::Encrypt(builder.Build(), settings.mainKey);
    for (int i = 0; i < kBundles; ++i) {
      auto info = std::make_shared<AceHotFixResManager::AbInfo>();
      info->name = "bundle" + std::to_string(i);
      info->group = "g";
      info->md5 = "r" + std::to_string(i);
      info->ent = true;
      info->resPath =
          (fs::path(AceHotFixResManager::HotFixCurDir()) / (info->md5 + ".bin")).string();
      info->length = static_cast<std::int64_t>(encrypted.size());
      qmtest::WriteFileBytes(info->resPath, encrypted);
      entries.push_back(info);
    }
  }
  for (auto _ : state) {
    for (const auto& [name, bundle] : AceHotFixResManager::LoadedAbRes) {
      if (bundle) bundle->Unload(true);
    }
    AceHotFixResManager::LoadedAbRes.clear();
    AceHotFixResManager::AbPathInfos.clear();
    for (const auto& info : entries) AceHotFixResManager::AbPathInfos.add(info);
    bool done = false;
    bool ok = false;
    AceLoadAsync reader({"g"}, [&](bool result) {
      done = true;
      ok = result;
    });
    double worst = 0;
    double sum = 0;
    int frames = 0;
    auto start = std::chrono::steady_clock::now();
    reader.Begin();
    while (!done) {
      auto before = std::chrono::steady_clock::now();
      player.Tick();
      double ms =
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
              .count();
      worst = std::max(worst, ms);
      sum += ms;
      ++frames;
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!ok) state.SkipWithError("the reader reported a failure");
    state.SetIterationTime(seconds);
    state.counters["MB/s"] = static_cast<double>(reader.TotalLength()) / 1e6 / seconds;
    state.counters["frame_ms_mean"] = sum / frames;
    state.counters["frame_ms_worst"] = worst;
    state.counters["frames"] = frames;
  }
}
BENCHMARK(BM_ReaderEncryptedBundles)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
