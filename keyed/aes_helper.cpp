#include "keyed/aes_helper.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "crypto/base64.h"
#include "crypto/crypto_error.h"
#include "crypto/text.h"
#include "strings/const_strings.h"
#include "strings/main_const.h"

namespace Encrypt {

namespace {

using Bytes = std::vector<std::uint8_t>;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const EVP_CIPHER* CipherFor(const std::string& key, const std::string& iv) {
  if (iv.size() != 16) {
    throw AesError("AES initialisation vector must be 16 bytes, got " + std::to_string(iv.size()));
  }
  switch (key.size()) {
    case 16:
      return EVP_aes_128_cbc();
    case 24:
      return EVP_aes_192_cbc();
    case 32:
      return EVP_aes_256_cbc();
    default:
      throw AesError("AES key must be 16, 24 or 32 bytes, got " + std::to_string(key.size()));
  }
}

Bytes Run(bool encrypt, const std::uint8_t* input, std::size_t size, const std::string& key,
          const std::string& iv) {
  const EVP_CIPHER* cipher = CipherFor(key, iv);
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw AesError("cannot create an AES cipher context");
  auto key_bytes = reinterpret_cast<const unsigned char*>(key.data());
  auto iv_bytes = reinterpret_cast<const unsigned char*>(iv.data());
  if (EVP_CipherInit_ex(context.get(), cipher, nullptr, key_bytes, iv_bytes, encrypt ? 1 : 0) !=
      1) {
    throw AesError("cannot set up the AES cipher");
  }
  if (!encrypt && size % 16 != 0) {
    throw AesError("AES ciphertext of " + std::to_string(size) +
                   " bytes is not a whole number of 16-byte blocks");
  }
  Bytes output(size + 16);
  int written = 0;
  int last = 0;
  if (EVP_CipherUpdate(context.get(), output.data(), &written, input, static_cast<int>(size)) !=
          1 ||
      EVP_CipherFinal_ex(context.get(), output.data() + written, &last) != 1) {
    throw AesError(encrypt ? "AES encryption failed"
                           : "AES decryption failed: wrong key or IV, or damaged ciphertext");
  }
  output.resize(static_cast<std::size_t>(written + last));
  return output;
}

// The alphabet's characters, each as its UTF-8 sequence.
std::vector<std::string> Characters(const std::string& text) {
  std::u16string units = qm::Utf8ToUtf16(text);
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < units.size(); ++i) {
    std::size_t length = 1;
    if (units[i] >= 0xD800 && units[i] <= 0xDBFF && i + 1 < units.size()) length = 2;
    characters.push_back(qm::Utf16ToUtf8(std::u16string_view(units).substr(i, length)));
    i += length - 1;
  }
  return characters;
}

// A uniform index below `count`: draws whose value falls in the incomplete last stretch of the
// 32-bit range are drawn again, so no index is favoured.
std::size_t UniformIndex(std::size_t count) {
  const std::uint64_t range = std::uint64_t{1} << 32;
  const std::uint64_t limit = range - range % count;
  for (;;) {
    std::uint32_t draw = 0;
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&draw), sizeof draw) != 1) {
      throw qm::CryptoError("the secure random generator failed");
    }
    if (draw < limit) return static_cast<std::size_t>(draw % count);
  }
}

}  // namespace

const std::string& AESHelper::KORVA_AES_KEY() {
  return QuillmereMain::MainConst::KORVA_AES_KEY();
}

const std::string& AESHelper::KORVA_AES_INITVECTOR() {
  return QuillmereMain::MainConst::KORVA_AES_INITVECTOR();
}

std::string AESHelper::Encrypt(const std::string& str, const std::string& iv) {
  return Encrypt(str, KORVA_AES_KEY(), iv);
}

std::string AESHelper::Decrypt(const std::string& str, const std::optional<std::string>& iv) {
  return Decrypt(str, KORVA_AES_KEY(), iv ? *iv : KORVA_AES_INITVECTOR());
}

std::string AESHelper::Encrypt(const std::string& str, const std::string& key,
                               const std::string& iv) {
  Bytes cipher = Run(true, reinterpret_cast<const std::uint8_t*>(str.data()), str.size(), key, iv);
  return qm::Base64Encode(cipher);
}

std::string AESHelper::Decrypt(const std::string& str, const std::string& key,
                               const std::string& iv) {
  CipherFor(key, iv);  // a wrong key length is reported before the text is looked at
  Bytes cipher = qm::Base64Decode(str);
  Bytes plain = Run(false, cipher.data(), cipher.size(), key, iv);
  return qm::Utf8Decode(plain);
}

std::string AESHelper::GenerateIV(std::int32_t keyLength) {
  if (keyLength < 0) {
    throw std::invalid_argument("GenerateIV needs a length of 0 or more, got " +
                                std::to_string(keyLength));
  }
  if (keyLength == 0) return {};
  std::vector<std::string> alphabet = Characters(QuillmereMain::MainConst::A_z_0_9());
  if (alphabet.empty()) throw qm::ConstTextError("the initialisation-vector alphabet is empty");
  std::string text;
  for (std::int32_t i = 0; i < keyLength; ++i) text += alphabet[UniformIndex(alphabet.size())];
  return text;
}

}  // namespace Encrypt
