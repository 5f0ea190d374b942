// Ed25519 over short messages, and the id by which a public key is named. Signed records (the
// catalogue envelope, a module's digest) are verified through here, so one routine decides what a
// valid signature is. Stateless; any thread.
//
// Ed25519PrivateKey is the signing half, for the build side (the publisher's module and catalogue
// keys, new settings) and for tests that sign as a stranger would; players never hold one. Its
// calls report an OpenSSL failure as CryptoError. One object per key, one call at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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

class Ed25519PrivateKey {
 public:
  // A fresh key from the system's secure random generator.
  static Ed25519PrivateKey Generate();
  // The key in `pem` (PKCS #8 PEM, unencrypted); nothing when it holds no Ed25519 private key.
  static std::optional<Ed25519PrivateKey> FromPem(std::span<const std::uint8_t> pem);

  Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept;
  Ed25519PrivateKey& operator=(Ed25519PrivateKey&&) noexcept;
  ~Ed25519PrivateKey();

  // The key in PKCS #8 PEM form, unencrypted, as FromPem reads it.
  std::string Pem() const;
  // The raw 32-byte public half.
  std::vector<std::uint8_t> PublicKey() const;
  // The 64-byte signature of `message`.
  std::vector<std::uint8_t> Sign(std::span<const std::uint8_t> message) const;

 private:
  struct Key;
  explicit Ed25519PrivateKey(std::unique_ptr<Key> key);
  std::unique_ptr<Key> key_;
};

}  // namespace qm
