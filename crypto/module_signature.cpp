#include "crypto/module_signature.h"

#include <openssl/evp.h>

#include <algorithm>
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

std::vector<std::uint8_t> ModuleSignatureFile(std::span<const std::uint8_t> signature,
                                              std::string_view keyId) {
  std::vector<std::uint8_t> file(signature.begin(), signature.end());
  file.insert(file.end(), keyId.begin(), keyId.end());
  return file;
}

bool VerifyModuleSignature(std::span<const std::uint8_t> module,
                           std::span<const std::uint8_t> signatureFile,
                           std::span<const TrustedKey> keys, std::string_view gameId) {
  if (keys.empty()) return false;
  return VerifyModuleDigestSignature(ModuleDigest(module), signatureFile, keys, gameId);
}

bool VerifyModuleDigestSignature(const std::array<std::uint8_t, 32>& digest,
                                 std::span<const std::uint8_t> signatureFile,
                                 std::span<const TrustedKey> keys, std::string_view gameId) {
  const auto message = ModuleSignedMessage(digest, gameId);
  auto signature = signatureFile.first(std::min(signatureFile.size(), kModuleSignatureBytes));
  if (signatureFile.size() == kModuleSignatureBytes) {
    return std::any_of(keys.begin(), keys.end(), [&](const TrustedKey& each) {
      return VerifyEd25519(message, signature, each.key);
    });
  }
  if (signatureFile.size() != kModuleSignatureFileBytes) return false;
  auto named = signatureFile.subspan(kModuleSignatureBytes);
  const TrustedKey* key = FindTrustedKey(
      keys, std::string_view(reinterpret_cast<const char*>(named.data()), named.size()));
  return key != nullptr && VerifyEd25519(message, signature, key->key);
}

}  // namespace qm
