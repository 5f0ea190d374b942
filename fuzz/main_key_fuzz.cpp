// The key-candidate unwrapping on arbitrary text, through the launcher's own search over the
// built-in resources. The first byte picks where the rest goes: even makes it the dedicated
// candidate asset's text, odd the name of a built-in asset (when it can name a file) with no
// dedicated asset. Either way the main key is found exactly when the text is a candidate whose
// wrapped bytes decrypt under the build's wrapping key, and is then what they decrypt to.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "crypto/xxtea.h"
#include "fuzz/fuzz_player.h"
#include "keyed/ab_name_config.h"
#include "launcher/quillmere_main_app.h"
#include "strings/share_object.h"

namespace {

bool CanNameFile(const std::string& name) {
  return !name.empty() && name.size() <= 255 && name != "." && name != ".." &&
         name.find_first_of(std::string("/\0", 2)) == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qmfuzz::PackagedPlayer();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  bool asName = (data[0] & 1) != 0;
  if (asName && !CanNameFile(text)) return 0;
  const std::filesystem::path resources = qmfuzz::PackageDir() / "resources";
  const std::string& table = QuillmereMainApp::ConstFileName();
  const std::filesystem::path dedicated = resources / (table + table);
  std::filesystem::path named;
  if (asName) {
    std::filesystem::remove(dedicated);
    if (text != table) {
      named = resources / text;
      std::ofstream(named, std::ios::binary).close();
    }
  } else {
    std::ofstream(dedicated, std::ios::binary | std::ios::trunc) << text;
  }

  // Each input starts a search afresh: no cached key, no resource read by an earlier input.
  qmfuzz::PackagedPlayer().resourceCache().clear();
  QuillmereMainShareObject::Remove(QuillmereAbNameConfig::main_tea_key);
  auto key = QuillmereAbNameConfig::mainTeaKey();
  std::optional<QuillmereMainTea::Bytes> expected;
  if (auto wrapped = QuillmereAbNameConfig::ParseCandidate(text)) {
    static const auto wrapping = qm::pack::BuildSettings::Default().wrappingKey;
    expected = QuillmereMainTea::Decrypt(*wrapped, wrapping);
  }
  if (expected.has_value() != (key != nullptr)) __builtin_trap();
  if (key && *key != *expected) __builtin_trap();
  // A cached key answers the next call without a search.
  if (key && QuillmereAbNameConfig::mainTeaKey() != key) __builtin_trap();

  if (!named.empty()) std::filesystem::remove(named);
  return 0;
}
