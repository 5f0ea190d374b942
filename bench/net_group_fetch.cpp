// The two ends of the network benchmark (bench/net_bench.sh) that are ours: `write` makes the set
// of bundle files a server serves, and `fetch` runs the hot-fix group download of that set from a
// remote root into a fresh data directory, durable as a player's is, and prints its time. The
// set's names and digests come from the same generator on both ends, so `fetch` checks every file
// by size and digest without reading a catalogue.
//
//   net_group_fetch write DIR PREFIX COUNT SIZE
//   net_group_fetch fetch URL DATA PREFIX COUNT SIZE [CA_PEM]
//
// `fetch` prints "seconds=S files=N" and exits 0 once every file arrived whole, 1 otherwise.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/content_digest.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "strings/main_const.h"
#include "testsupport/http_server.h"

namespace {

using QuillmereMain::AceHotFix::AceHotFixDownloadManager;
using QuillmereMain::AceHotFix::AceHotFixResManager;
namespace fs = std::filesystem;

// The bytes of file `index` of a set of files of `size` bytes: each differs in its first byte.
std::vector<std::uint8_t> FileBytes(std::size_t size, int index) {
  auto bytes = qmtest::PatternBytes(size, 5);
  bytes[0] = static_cast<std::uint8_t>(index);
  bytes[size / 2] = static_cast<std::uint8_t>(index >> 8);
  return bytes;
}

std::string FileName(const std::string& prefix, int index) {
  return prefix + std::to_string(index) + QuillmereMain::MainConst::bundleExt();
}

// A player over a package with the launcher's resources in `data`, whose texts name the files.
std::unique_ptr<engine::Player> PlayerIn(const fs::path& data, const fs::path& authorities) {
  fs::remove_all(data);
  auto settings = qm::pack::BuildSettings::Default();
  qm::pack::WriteLauncherResources(settings, data / "package" / "resources");
  fs::create_directories(data / "package" / "streaming");
  return std::make_unique<engine::Player>(
      engine::PlayerSettings{.packagePath = data / "package",
                             .persistentDataPath = data / "data",
                             .transferCertificateAuthorities = authorities});
}

int Write(const fs::path& dir, const std::string& prefix, int count, std::size_t size) {
  auto player = PlayerIn(dir / ".player", {});
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i)
    qmtest::WriteFileBytes(dir / FileName(prefix, i), FileBytes(size, i));
  return 0;
}

int Fetch(const std::string& url, const fs::path& data, const std::string& prefix, int count,
          std::size_t size, const fs::path& authorities) {
  auto player = PlayerIn(data, authorities);
  fs::create_directories(AceHotFixResManager::HotFixCurDir());
  AceHotFixDownloadManager::Init();
  auto list = std::make_shared<std::vector<AceHotFixResManager::AbInfoRef>>();
  for (int i = 0; i < count; ++i) {
    auto info = std::make_shared<AceHotFixResManager::AbInfo>();
    info->name = prefix + std::to_string(i);
    info->md5 = info->name;
    info->length = static_cast<std::int64_t>(size);
    info->xxh128 = engine::ContentDigest::Of(FileBytes(size, i));
    list->push_back(info);
  }
  AceHotFixResManager::AbHotFixInfos.assign(list->begin(), list->end());
  std::optional<bool> done;
  std::int64_t total = 0;
  int arrived = 0;
  auto start = std::chrono::steady_clock::now();
  AceHotFixDownloadManager::Download(
      url, AceHotFixResManager::HotFixCurDir(), list, total, [&](std::int64_t) { ++arrived; },
      [&](bool ok) { done = ok; }, 3);
  while (!done) {
    player->Tick();
    AceHotFixDownloadManager::Tick();
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.3f files=%d\n", seconds, arrived);
  return arrived == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 5 && args[0] == "write") {
      return Write(args[1], args[2], std::stoi(args[3]), std::stoull(args[4]));
    }
    if ((args.size() == 6 || args.size() == 7) && args[0] == "fetch") {
      return Fetch(args[1], args[2], args[3], std::stoi(args[4]), std::stoull(args[5]),
                   args.size() == 7 ? fs::path(args[6]) : fs::path());
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "net_group_fetch: %s\n", failure.what());
    return 2;
  }
  std::fprintf(stderr,
               "usage: net_group_fetch write DIR PREFIX COUNT SIZE\n"
               "       net_group_fetch fetch URL DATA PREFIX COUNT SIZE [CA_PEM]\n");
  return 2;
}
