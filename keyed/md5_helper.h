// MD5Helper: the hexadecimal MD5 digest of a text, for the game. Md5Digest is the raw digest of
// bytes, shared with the hashed bundle names. Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qm {
// The 16-byte MD5 digest of `bytes`; throws CryptoError when OpenSSL fails.
std::array<std::uint8_t, 16> Md5Digest(std::span<const std::uint8_t> bytes);
}  // namespace qm

namespace Net::Encrypt {

class MD5Helper {
 public:
  MD5Helper() = default;
  // The digest of `input` encoded as 7-bit ASCII (each character outside ASCII becomes '?'),
  // each byte rendered with the byte format of the constant-string table ("X2": two uppercase
  // hexadecimal digits). Throws qm::ConstTextError for a byte format that is not hexadecimal.
  static std::string CreateMD5(const std::string& input);
};

}  // namespace Net::Encrypt
