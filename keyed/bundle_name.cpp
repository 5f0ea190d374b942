// Hashed bundle names: the MD5 digest of the XXTEA ciphertext of a logical name under the main
// key, written with the digit alphabet of the constant-string table.
#include <stdexcept>
#include <vector>

#include "crypto/xxtea.h"
#include "engine/process_state.h"
#include "keyed/ab_name_config.h"
#include "keyed/md5_helper.h"
#include "strings/const_strings.h"
#include "strings/main_const.h"

namespace {

// The alphabet's characters, each as its UTF-8 sequence; it must hold at least 16.
std::vector<std::string> DigitAlphabet() {
  const std::string& text = QuillmereMain::MainConst::f_0();
  std::vector<std::string> digits;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    auto lead = static_cast<unsigned char>(text[i]);
    if (lead >= 0xF0) {
      length = 4;
    } else if (lead >= 0xE0) {
      length = 3;
    } else if (lead >= 0xC0) {
      length = 2;
    }
    length = std::min(length, text.size() - i);
    digits.push_back(text.substr(i, length));
    i += length;
  }
  if (digits.size() < 16) {
    throw qm::ConstTextError("the hexadecimal digit alphabet needs 16 characters, it has " +
                             std::to_string(digits.size()));
  }
  return digits;
}

}  // namespace

std::string& QuillmereAbNameConfig::main_tea_key = qm::mainKeyRegistryKey;
std::map<std::string, std::string> QuillmereAbNameConfig::_finalNames;
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess =
    engine::OnProcessReset([] { QuillmereAbNameConfig::_finalNames.clear(); });

std::string QuillmereAbNameConfig::GetName(const std::string& abName) {
  auto cached = _finalNames.find(abName);
  if (cached != _finalNames.end()) return cached->second;
  Key key = mainTeaKey();
  if (!key && !abName.empty()) {
    throw qm::MissingMainKeyError("cannot hash bundle name \"" + abName + "\": no main key");
  }
  // The empty name encrypts to nothing under any key, so it needs none.
  QuillmereMainTea::Bytes cipher;
  if (!abName.empty()) cipher = QuillmereMainTea::Encrypt(abName, *key);
  auto digest = qm::Md5Digest(cipher);
  std::string name = BytesToHexString(digest);
  _finalNames.emplace(abName, name);
  return name;
}

std::string QuillmereAbNameConfig::BytesToHexString(std::span<const std::uint8_t> bytes) {
  std::vector<std::string> digits = DigitAlphabet();
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t byte : bytes) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::string QuillmereAbNameConfig::NameWithExt(const std::string& abName) {
  return abName + QuillmereMain::MainConst::bundleExt();
}
