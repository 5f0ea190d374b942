#include "crypto/module_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

#include "crypto/crypto_error.h"
#include "crypto/ed25519.h"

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
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  return VerifyModuleDigestSignature(ModuleDigest(module), signature, publicKey);
}

bool VerifyModuleDigestSignature(const std::array<std::uint8_t, 32>& digest,
                                 std::span<const std::uint8_t> signature,
                                 std::span<const std::uint8_t> publicKey) {
  return VerifyEd25519(digest, signature, publicKey);
}

}  // namespace qm
