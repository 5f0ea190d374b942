// Ed25519 over short messages, and the id by which a public key is named. Signed records (the
// catalogue envelope, a module's digest) are verified through here, so one routine decides what a
// valid signature is. Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace qm {

// Whether `signature` is the Ed25519 signature of `message` under the raw 32-byte `publicKey`;
// a key or signature of the wrong length verifies nothing.
bool VerifyEd25519(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                   std::span<const std::uint8_t> publicKey);

// A key's id: the first 8 bytes of its SHA-256 digest as 16 lowercase hex digits. Throws
// CryptoError when OpenSSL fails.
std::string KeyIdOf(std::span<const std::uint8_t> key);

}  // namespace qm
