#include "keyed/md5_helper.h"

#include <openssl/evp.h>

#include <charconv>
#include <memory>
#include <stdexcept>
#include <vector>

#include "crypto/crypto_error.h"
#include "crypto/text.h"
#include "strings/const_strings.h"
#include "strings/main_const.h"

namespace qm {

std::array<std::uint8_t, 16> Md5Digest(std::span<const std::uint8_t> bytes) {
  // The context is freed on every path, also when a step fails.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  if (!context || EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1 ||
      EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size()) {
    throw CryptoError("MD5 digest failed");
  }
  return digest;
}

}  // namespace qm

namespace Net::Encrypt {

namespace {

struct HexFormat {
  bool upper = true;
  int width = 2;
};

// Reads a numeric format text such as "X2" or "x2": the letter's case picks the digits' case,
// the number is the minimum digit count.
HexFormat ParseHexFormat(const std::string& text) {
  HexFormat format;
  if (text.empty() || (text[0] != 'X' && text[0] != 'x')) {
    throw qm::ConstTextError("byte format \"" + text + "\" is not a hexadecimal format");
  }
  format.upper = text[0] == 'X';
  format.width = 1;
  if (text.size() > 1) {
    const char* first = text.data() + 1;
    const char* last = text.data() + text.size();
    auto [end, error] = std::from_chars(first, last, format.width);
    if (error != std::errc() || end != last || format.width < 0 || format.width > 99) {
      throw qm::ConstTextError("byte format \"" + text + "\" is not a hexadecimal format");
    }
  }
  return format;
}

std::vector<std::uint8_t> AsciiBytes(const std::string& input) {
  std::u16string units = qm::Utf8ToUtf16(input);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char16_t unit = units[i];
    bool pair = unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() &&
                units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF;
    if (pair) ++i;  // one character outside the basic plane, one replacement
    bytes.push_back(unit < 0x80 ? static_cast<std::uint8_t>(unit) : std::uint8_t{'?'});
  }
  return bytes;
}

}  // namespace

std::string MD5Helper::CreateMD5(const std::string& input) {
  HexFormat format = ParseHexFormat(QuillmereMain::MainConst::X2());
  auto digest = qm::Md5Digest(AsciiBytes(input));
  const char* digits = format.upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : digest) {
    std::string rendered{digits[byte >> 4], digits[byte & 15]};
    if (rendered.size() < static_cast<std::size_t>(format.width)) {
      rendered.insert(0, static_cast<std::size_t>(format.width) - rendered.size(), '0');
    } else if (format.width < 2 && rendered[0] == '0') {
      rendered.erase(0, 1);
    }
    text += rendered;
  }
  return text;
}

}  // namespace Net::Encrypt
