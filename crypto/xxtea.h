// QuillmereMainTea: XXTEA over a whole byte array as one block, with the plaintext length
// carried in a trailing word. The byte layout is an external format (constant-string resource,
// wrapped main key, encrypted bundles), so it must not change:
//   ciphertext = XXTEA(words(plaintext, zero-padded, little-endian) + [length]), little-endian.
// Stateless and safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

class QuillmereMainTea {
 public:
  using Bytes = std::vector<std::uint8_t>;
  static constexpr std::uint32_t delta = 0x9E3779B9;

  QuillmereMainTea() = default;

  // Ciphertext of `data` under `key`; an empty plaintext gives an empty ciphertext. Texts are
  // encoded as UTF-8; keys are cut or zero-filled to 16 bytes.
  static Bytes Encrypt(const Bytes& data, const Bytes& key);
  static Bytes Encrypt(const std::string& data, const Bytes& key);
  static Bytes Encrypt(const Bytes& data, const std::string& key);
  static Bytes Encrypt(const std::string& data, const std::string& key);

  static std::string EncryptToBase64String(const Bytes& data, const Bytes& key);
  static std::string EncryptToBase64String(const std::string& data, const Bytes& key);
  static std::string EncryptToBase64String(const Bytes& data, const std::string& key);
  static std::string EncryptToBase64String(const std::string& data, const std::string& key);

  // The plaintext, or nothing when the length word is out of range (wrong key, damaged data).
  // An empty input gives an empty result.
  static std::optional<Bytes> Decrypt(const Bytes& data, const Bytes& key);
  static std::optional<Bytes> Decrypt(const Bytes& data, const std::string& key);
  // Base64 decoding errors throw qm::FormatError.
  static std::optional<Bytes> DecryptBase64String(const std::string& data, const Bytes& key);
  static std::optional<Bytes> DecryptBase64String(const std::string& data, const std::string& key);

  // The plaintext as UTF-8 text (malformed sequences become U+FFFD). When decryption gives
  // nothing these answer nothing too, so a caller can tell a failure from an empty text.
  static std::optional<std::string> DecryptToString(const Bytes& data, const Bytes& key);
  static std::optional<std::string> DecryptToString(const Bytes& data, const std::string& key);
  static std::optional<std::string> DecryptBase64StringToString(const std::string& data,
                                                                const Bytes& key);
  static std::optional<std::string> DecryptBase64StringToString(const std::string& data,
                                                                const std::string& key);

  // Decrypts a buffer the caller hands over, without a second buffer: on success the buffer is
  // cut to the plaintext and true comes back; on false its content is meaningless. A length
  // that is not a multiple of 4 is zero-padded first, as the byte-array form does.
  static bool DecryptInPlace(Bytes& buffer, std::span<const std::uint8_t> key);

 private:
  static std::uint32_t MX(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::uint32_t p,
                          std::uint32_t e, const std::uint32_t* k);
  // Block cipher over `n` little-endian words stored at `v`, in place.
  static void Encrypt(std::uint8_t* v, std::size_t n, const std::uint32_t* k);
  static void Decrypt(std::uint8_t* v, std::size_t n, const std::uint32_t* k);
  // The 16-byte key as 4 words: shorter keys are zero-filled, longer ones cut.
  static void FixKey(std::span<const std::uint8_t> key, std::uint32_t* words);
};
