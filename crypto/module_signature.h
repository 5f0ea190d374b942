// The digest and signature check of game modules. The module-signing key signs a short message
// naming the game the module is for and the module's SHA-256 digest, rather than the module
// itself: Ed25519 over the module would hash all of it with SHA-512, which takes twice as long as
// SHA-256 and adds nothing that the digest's collision resistance does not already give. The game
// id in the message keeps a module signed for one game from loading in another built with the
// same key. The signature file names the id of the key that made it, so that a build may trust
// several module keys while a studio moves from one to the next. Stateless; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "crypto/ed25519.h"

namespace qm {

// The bytes that the module-signing key signs for `module`: its SHA-256 digest. Throws
// CryptoError when OpenSSL fails.
std::array<std::uint8_t, 32> ModuleDigest(std::span<const std::uint8_t> module);
// What the module-signing key signs for a module of game `gameId` whose digest is `digest`:
// kModuleSignatureContext, the game id and a line break, then the 32 digest bytes.
inline constexpr std::string_view kModuleSignatureContext = "quillmere module signature v1\n";
std::vector<std::uint8_t> ModuleSignedMessage(const std::array<std::uint8_t, 32>& digest,
                                              std::string_view gameId);
// The module signature file: the 64-byte Ed25519 signature followed by the id of the key that
// made it (16 lowercase hex digits, KeyIdOf). A bare 64-byte signature, as earlier releases
// wrote, names no key.
inline constexpr std::size_t kModuleSignatureBytes = 64;
inline constexpr std::size_t kModuleSignatureFileBytes = kModuleSignatureBytes + 16;
std::vector<std::uint8_t> ModuleSignatureFile(std::span<const std::uint8_t> signature,
                                              std::string_view keyId);
// Whether `signatureFile` holds the Ed25519 signature of the module's message for `gameId` under
// the one of `keys` that it names (under any of them for a bare signature); a file of another
// length, or naming a key that is not among `keys`, verifies nothing.
bool VerifyModuleSignature(std::span<const std::uint8_t> module,
                           std::span<const std::uint8_t> signatureFile,
                           std::span<const TrustedKey> keys, std::string_view gameId);
// The same for a module whose digest was taken already, as its bytes streamed past
// (qm::Sha256 gives the same digest as ModuleDigest).
bool VerifyModuleDigestSignature(const std::array<std::uint8_t, 32>& digest,
                                 std::span<const std::uint8_t> signatureFile,
                                 std::span<const TrustedKey> keys, std::string_view gameId);

}  // namespace qm
