// A player over a throw-away package that holds the launcher's built-in resources, for fuzz
// targets whose code reads constant strings, the persistent data directory or the engine log.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "engine/log.h"
#include "engine/player.h"
#include "launcher/quillmere_main_app.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"

namespace qmfuzz {

// The package folder: <tmp>/qm-fuzz-XXXXXX, made once per process.
inline const std::filesystem::path& PackageDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "qm-fuzz-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

inline void RemovePackageDir() {
  std::error_code ignored;
  std::filesystem::remove_all(PackageDir(), ignored);
}

// The one player of the fuzz process, with the constant-string table loaded; its log stays off
// the console so that the fuzzer's own output stays readable.
inline engine::Player& PackagedPlayer() {
  static std::unique_ptr<engine::Player> player = [] {
    engine::Log::SetConsoleOutput(false);
    const std::filesystem::path& dir = PackageDir();
    qm::pack::WriteLauncherResources(qm::pack::BuildSettings::Default(), dir / "resources");
    std::filesystem::create_directories(dir / "data");
    std::atexit(RemovePackageDir);
    auto made = std::make_unique<engine::Player>(
        engine::PlayerSettings{.packagePath = dir, .persistentDataPath = dir / "data"});
    QuillmereMainApp::GetString(2);  // loads the table now rather than inside the first input
    return made;
  }();
  return *player;
}

}  // namespace qmfuzz
