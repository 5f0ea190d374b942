// The cached game-core reader on arbitrary file content: true only with the three outputs set
// consistently, false with them untouched, and never an exception for content it could read.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_player.h"
#include "launcher/quillmere_main_app.h"
#include "strings/main_const.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmfuzz::PackagedPlayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::filesystem::path file =
      engine::Application::persistentDataPath() / QuillmereMain::MainConst::game_core_asm_txt();
  std::ofstream(file, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::int32_t version = -77;
  std::vector<std::uint8_t> coreBytes{0x5a};
  std::string versionTxt = "untouched";
  bool fresh = QuillmereMainApp::ReadFileCacheGameStartContent(version, coreBytes, versionTxt);
  if (fresh) {
    // ApkVersion is 0, so only a newer core than 0 is taken.
    if (version <= QuillmereMainApp::ApkVersion()) __builtin_trap();
    if (versionTxt.size() < 7 || versionTxt.front() != '[' || versionTxt.back() != ']') {
      __builtin_trap();
    }
    if (coreBytes.size() > size) __builtin_trap();
  } else if (version != -77 || coreBytes != std::vector<std::uint8_t>{0x5a} ||
             versionTxt != "untouched") {
    __builtin_trap();
  }
  return 0;
}
