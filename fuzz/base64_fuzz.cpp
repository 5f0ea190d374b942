// Both Base64 decoders on arbitrary text: the strict decoder gives bytes whose encoding is as
// long as the text, or FormatError; the lenient one (white space skipped) gives bytes or nothing.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/base64.h"
#include "fuzz/fuzz_player.h"
#include "services/s_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  engine::Log::SetConsoleOutput(false);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  bool strict_ok = false;
  try {
    auto decoded = qm::Base64Decode(text);
    strict_ok = true;
    if (qm::Base64Encode(decoded).size() != size) __builtin_trap();
  } catch (const qm::FormatError&) {
  }
  auto lenient = SUtil::FromBase64String(text);
  // Text the strict decoder takes has no white space, so the lenient one takes it the same way.
  if (strict_ok && !lenient) __builtin_trap();
  if (lenient && qm::Base64Encode(*lenient).size() > size) __builtin_trap();
  return 0;
}
