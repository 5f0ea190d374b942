// A shared fixture for the transfer and reader tests: a package with launcher resources and a
// streaming folder, a data directory with the current hot-fix directory, a loopback HTTP server
// serving the remote root, a player on a hand-driven clock whose file writes go through a
// fault-injecting back end (faultless until a test sets a fault), and helpers that add bundle
// entries to the registry with their files placed in the package, on the server or locally.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "crypto/xxtea.h"
#include "engine/bundle_builder.h"
#include "engine/clock.h"
#include "engine/content_digest.h"
#include "engine/player.h"
#include "engine/sha256.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "pack/envelope_signing.h"
#include "pack/module_signing.h"
#include "strings/main_const.h"
#include "testsupport/fault_file_backend.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/tick.h"

namespace QuillmereMain::AceHotFix {

class TransferFixture : public ::testing::Test {
 protected:
  enum Place { kPackage = 1, kRemote = 2, kLocal = 4 };
  using Ref = AceHotFixResManager::AbInfoRef;

  TransferFixture() {
    qm::pack::WriteLauncherResources(settings_, dir_ / "package" / "resources");
    std::filesystem::create_directories(dir_ / "package" / "streaming");
    std::filesystem::create_directories(dir_ / "remote");
    clock_ = std::make_shared<engine::ManualClock>();
    player_ =
        std::make_unique<engine::Player>(engine::PlayerSettings{.packagePath = dir_ / "package",
                                                                .persistentDataPath = dir_ / "data",
                                                                .clock = clock_,
                                                                .files = files_});
    std::filesystem::create_directories(AceHotFixResManager::HotFixCurDir());
    server_.ServeFolder(dir_ / "remote");
    AceHotFixResManager::OssHotRootUrl = server_.url();
  }

  static std::string FileName(const std::string& md5) { return md5 + MainConst::bundleExt(); }
  std::filesystem::path LocalFile(const std::string& md5) const {
    return std::filesystem::path(AceHotFixResManager::HotFixCurDir()) / FileName(md5);
  }
  std::string RemotePath(const std::string& md5) const { return "/" + FileName(md5); }
  // Serves `text` as the remote catalogue, with its signature beside it as pack signs it.
  void PutCatalogue(const std::string& text) {
    server_.Put("/res_cfg.txt", text);
    server_.Put(
        "/res_cfg.txt.sig",
        qm::pack::SignCatalogue(settings_, std::vector<std::uint8_t>(text.begin(), text.end())));
  }

  // Adds a registry entry whose file bytes are `bytes`, placed where `places` says; entries
  // without a local file are also listed as missing.
  Ref Entry(const std::string& name, const std::string& group, std::vector<std::uint8_t> bytes,
            int places, bool encrypted = false) {
    auto info = std::make_shared<AceHotFixResManager::AbInfo>();
    info->name = name;
    info->group = group;
    info->md5 = "m" + std::to_string(std::hash<std::string>{}(name));
    info->resPath = LocalFile(info->md5).string();
    info->ent = encrypted;
    info->length = static_cast<std::int64_t>(bytes.size());
    info->xxh128 = engine::ContentDigest::Of(bytes);
    info->sha256 = engine::Sha256Hex(bytes);
    if (places & kPackage) {
      qmtest::WriteFileBytes(dir_ / "package" / "streaming" / FileName(info->md5), bytes);
    }
    if (places & kRemote) qmtest::WriteFileBytes(dir_ / "remote" / FileName(info->md5), bytes);
    if (places & kLocal) qmtest::WriteFileBytes(info->resPath, bytes);
    Ref ref = info;
    AceHotFixResManager::AbPathInfos.add(ref);
    if (!(places & kLocal)) AceHotFixResManager::AbHotFixInfos.push_back(ref);
    contents_[name] = std::move(bytes);
    return ref;
  }
  Ref Entry(const std::string& name, const std::string& group, std::size_t size, int places) {
    return Entry(name, group, qmtest::PatternBytes(size, static_cast<std::uint32_t>(size)), places);
  }

  // A bundle holding one text asset, encrypted with the main key when asked.
  std::vector<std::uint8_t> BundleBytes(const std::string& text, bool encrypted) {
    engine::BundleBuilder builder;
    builder.AddText("asset.txt", std::vector<std::uint8_t>(text.begin(), text.end()));
    auto bytes = builder.Build();
    if (!encrypted) return bytes;
    return QuillmereMainTea::Encrypt(bytes, settings_.mainKey);
  }

  bool IsMissing(const Ref& info) const {
    const auto& missing = AceHotFixResManager::AbHotFixInfos;
    return std::find(missing.begin(), missing.end(), info) != missing.end();
  }

  // Ticks (with `each` before every frame) until `done`, failing after 20 s of real time.
  void TickUntil(const std::function<bool()>& done, const std::function<void()>& each = {}) {
    qmtest::TickUntil(*player_, done, each);
  }
  void TickFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
      player_->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  qm::pack::BuildSettings settings_ = qm::pack::BuildSettings::Default();
  qmtest::TempDir dir_;
  std::shared_ptr<engine::ManualClock> clock_;
  std::shared_ptr<qmtest::FaultFileBackend> files_ = std::make_shared<qmtest::FaultFileBackend>();
  std::unique_ptr<engine::Player> player_;
  qmtest::HttpServer server_;
  std::map<std::string, std::vector<std::uint8_t>> contents_;
};

}  // namespace QuillmereMain::AceHotFix
