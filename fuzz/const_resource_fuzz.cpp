// The constant-string resource on arbitrary bytes: a table or FormatError, never a fault. The
// first byte picks the side: even gives the rest to the reader as the resource file, odd first
// encrypts the rest under the main key, so that the fuzzer also explores the decrypted JSON.
// Bytes encrypted under the right key always decrypt: their only refusal is the JSON's.
#include <cstdint>
#include <string_view>
#include <vector>

#include "crypto/base64.h"
#include "crypto/xxtea.h"
#include "pack/build_settings.h"
#include "strings/config_main_const.h"

using QuillmereMain::ConfigMainConst;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::uint8_t> key = qm::pack::BuildSettings::Default().mainKey;
  if (size == 0) return 0;
  std::vector<std::uint8_t> rest(data + 1, data + size);
  bool encrypted = (data[0] & 1) != 0;
  std::vector<std::uint8_t> resource = encrypted ? QuillmereMainTea::Encrypt(rest, key) : rest;
  try {
    ConfigMainConst table = ConfigMainConst::FromResource(resource, key);
    if (!encrypted && !QuillmereMainTea::Decrypt(resource, key)) __builtin_trap();
  } catch (const qm::FormatError& error) {
    if (encrypted && std::string_view(error.what()).find("decrypt") != std::string_view::npos) {
      __builtin_trap();
    }
  }
  return 0;
}
