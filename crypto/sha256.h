// Sha256Digest: the SHA-256 digest of bytes, for checking that a fetched file is the one its
// index names. Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace qm {

// The 32-byte digest of `bytes`; throws std::runtime_error when OpenSSL fails.
std::array<std::uint8_t, 32> Sha256Digest(std::span<const std::uint8_t> bytes);
// The same digest as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace qm
