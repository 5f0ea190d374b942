#include "crypto/module_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <string>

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

std::vector<std::uint8_t> ModuleSignedMessage(const std::array<std::uint8_t, 32>& digest,
                                              std::string_view gameId) {
  std::string message(kModuleSignatureContext);
  message.append(gameId);
  message.push_back('\n');
  message.append(reinterpret_cast<const char*>(digest.data()), digest.size());
  return {message.begin(), message.end()};
}

bool VerifyModuleSignature(std::span<const std::uint8_t> module,
                           std::span<const std::uint8_t> signature,
                           std::span<const std::uint8_t> publicKey, std::string_view gameId) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  return VerifyModuleDigestSignature(ModuleDigest(module), signature, publicKey, gameId);
}

bool VerifyModuleDigestSignature(const std::array<std::uint8_t, 32>& digest,
                                 std::span<const std::uint8_t> signature,
                                 std::span<const std::uint8_t> publicKey, std::string_view gameId) {
  return VerifyEd25519(ModuleSignedMessage(digest, gameId), signature, publicKey);
}

}  // namespace qm
