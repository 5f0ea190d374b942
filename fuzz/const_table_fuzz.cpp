// The constant-string table's JSON and the key-candidate unwrapping on arbitrary text.
#include <cstdint>
#include <string_view>

#include "crypto/base64.h"
#include "keyed/ab_name_config.h"
#include "strings/config_main_const.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    // FormatError is the one refusal accepted here; any other exception escapes the target and
    // stops the run.
    QuillmereMain::ConfigMainConst::FromJson(text);
  } catch (const qm::FormatError&) {
  }
  auto wrapped = QuillmereAbNameConfig::ParseCandidate(text);
  // A candidate that parses must unwrap to exactly 20 bytes; refused text skips the check.
  if (wrapped && wrapped->size() != 20) __builtin_trap();
  return 0;
}
