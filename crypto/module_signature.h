// The digest and signature check of game modules. The module-signing key signs a module's SHA-256
// digest rather than the module itself: Ed25519 over the module would hash all of it with
// SHA-512, which takes twice as long as SHA-256 and adds nothing that the digest's collision
// resistance does not already give. Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qm {

// The bytes that the module-signing key signs for `module`: its SHA-256 digest. Throws
// CryptoError when OpenSSL fails.
std::array<std::uint8_t, 32> ModuleDigest(std::span<const std::uint8_t> module);
// Whether `signature` is the Ed25519 signature of the module's digest under the raw 32-byte
// `publicKey`; a key or signature of the wrong length verifies nothing.
bool VerifyModuleSignature(std::span<const std::uint8_t> module,
                           std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> publicKey);
// The same for a module whose digest was taken already, as its bytes streamed past
// (qm::Sha256 gives the same digest as ModuleDigest).
bool VerifyModuleDigestSignature(const std::array<std::uint8_t, 32>& digest,
                                 std::span<const std::uint8_t> signature,
                                 std::span<const std::uint8_t> publicKey);

}  // namespace qm
