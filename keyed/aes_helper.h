// AESHelper: AES in CBC mode with PKCS7 padding over UTF-8 text, the ciphertext carried as
// one-line Base64, for the game. The default key and initialisation vector come from the
// constant-string table. Every call makes its own cipher objects; the default-key forms read the
// table, which is main-thread state.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace Encrypt {

// A key or initialisation vector of the wrong length, or ciphertext that does not decrypt.
class AesError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AESHelper {
 public:
  AESHelper() = default;

  // Base64 ciphertext of `str` under the default key and `iv`.
  static std::string Encrypt(const std::string& str, const std::string& iv);
  // Plaintext of Base64 `str` under the default key, and the default IV when `iv` is nothing.
  static std::string Decrypt(const std::string& str,
                             const std::optional<std::string>& iv = std::nullopt);
  // The key's UTF-8 length (16, 24 or 32 bytes) selects AES-128, -192 or -256; the IV must be
  // 16 bytes. Wrong lengths and bad padding throw AesError, text that is not Base64
  // qm::FormatError. Decrypted bytes are read as UTF-8 (malformed sequences become U+FFFD).
  static std::string Encrypt(const std::string& str, const std::string& key, const std::string& iv);
  static std::string Decrypt(const std::string& str, const std::string& key, const std::string& iv);

  // `keyLength` characters, each drawn uniformly from the alphabet of the constant-string table
  // with the system's cryptographically secure generator. Throws std::invalid_argument for a
  // negative length, qm::ConstTextError when the alphabet is empty.
  static std::string GenerateIV(std::int32_t keyLength);

 private:
  static const std::string& KORVA_AES_KEY();
  static const std::string& KORVA_AES_INITVECTOR();
};

}  // namespace Encrypt
