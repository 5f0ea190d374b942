// The asset-name grammar on arbitrary resource paths and extensions: the bundle name is lower
// case and starts with the resources prefix, the asset name ends with the extension, and the
// UI package's bundle name is lower case too.
#include <cctype>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "strings/main_const.h"

using QuillmereMain::MainConst;
using QuillmereMain::AceHotFix::AceHotFixResManager;

namespace {

bool HasUpperAscii(std::string_view text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z') return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmfuzz::PackagedPlayer();
  return 0;
}

// The input is the path, then optionally a NUL and the extension.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string_view name = input;
  std::string_view extension;
  std::size_t nul = input.find('\0');
  if (nul != std::string_view::npos) {
    name = input.substr(0, nul);
    extension = input.substr(nul + 1);
  }
  auto address = AceHotFixResManager::AssetAddressOf(name, extension);
  if (HasUpperAscii(address.bundle)) __builtin_trap();
  std::string prefix = MainConst::_resources();
  for (char& c : prefix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!address.bundle.starts_with(prefix)) __builtin_trap();
  if (!address.asset.empty() && !std::string_view(address.asset).ends_with(extension)) {
    __builtin_trap();
  }
  std::string fui = AceHotFixResManager::FuiBundleNameOf(name);
  if (HasUpperAscii(fui)) __builtin_trap();
  return 0;
}
