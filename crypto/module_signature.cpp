/*
 * Hashes a game module with SHA-256 and checks an Ed25519 signature over that digest, both through
 * OpenSSL. VerifyModuleSignature computes the digest and passes it to VerifyModuleDigestSignature,
 * which can also be called directly with a digest at hand. A hashing failure throws, while a
 * failure in the signature check returns false.
 */
#include "crypto/module_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "crypto/crypto_error.h"

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

namespace qm {

std::array<std::uint8_t, 32> ModuleDigest(std::span<const std::uint8_t> module) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(module.data(), module.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
          1 ||
      length != digest.size()) {
    throw CryptoError("module digest: SHA-256 failed");
  }
  return digest;
}

bool VerifyModuleSignature(std::span<const std::uint8_t> module,
                           std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> publicKey) {
  // Tested before hashing, so a key or signature of the wrong length does not cost a pass over the
  // module.
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  return VerifyModuleDigestSignature(ModuleDigest(module), signature, publicKey);
}

bool VerifyModuleDigestSignature(const std::array<std::uint8_t, 32>& digest,
                                 std::span<const std::uint8_t> signature,
                                 std::span<const std::uint8_t> publicKey) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  // The digest type stays null because Ed25519 does its own hashing and OpenSSL accepts no
  // separate one for it.
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  // The signed message is the 32 digest bytes. Only 1 means verified; a mismatch or an error gives
  // another value.
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), digest.data(),
                          digest.size()) == 1;
}

}  // namespace qm
