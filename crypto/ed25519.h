// Ed25519 over short messages, and the id by which a public key is named. Signed records (the
// catalogue envelope, a module's digest) are verified through here, so one routine decides what a
// valid signature is. Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Whether `signature` is the Ed25519 signature of `message` under the raw 32-byte `publicKey`;
// a key or signature of the wrong length verifies nothing.
bool VerifyEd25519(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                   std::span<const std::uint8_t> publicKey);

// A key's id: the first 8 bytes of its SHA-256 digest as 16 lowercase hex digits. Throws
// CryptoError when OpenSSL fails.
std::string KeyIdOf(std::span<const std::uint8_t> key);

// A public key that a build trusts for one role, beside its id, so that a signed record naming
// its key's id finds that key among several.
struct TrustedKey {
  std::string id;
  std::vector<std::uint8_t> key;  // raw, 32 bytes
};
// `keys` with their ids; a key that is not 32 bytes is left out, since it verifies nothing.
std::vector<TrustedKey> TrustKeys(std::vector<std::vector<std::uint8_t>> keys);
// The key of `keys` whose id is `id`; null when none is.
const TrustedKey* FindTrustedKey(std::span<const TrustedKey> keys, std::string_view id);

}  // namespace qm
