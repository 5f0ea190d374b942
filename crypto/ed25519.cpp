#include "crypto/ed25519.h"

#include <openssl/evp.h>

#include <memory>

#include "crypto/crypto_error.h"

namespace qm {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

bool VerifyEd25519(std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature,
                   std::span<const std::uint8_t> publicKey) {
  if (publicKey.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                          message.size()) == 1;
}

std::string KeyIdOf(std::span<const std::uint8_t> key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw CryptoError("key id: SHA-256 failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string id;
  for (int i = 0; i < 8; ++i) {
    id += kDigits[digest[i] >> 4];
    id += kDigits[digest[i] & 15];
  }
  return id;
}

std::vector<TrustedKey> TrustKeys(std::vector<std::vector<std::uint8_t>> keys) {
  std::vector<TrustedKey> trusted;
  for (auto& key : keys) {
    if (key.size() != 32) continue;
    std::string id = KeyIdOf(key);
    trusted.push_back({std::move(id), std::move(key)});
  }
  return trusted;
}

const TrustedKey* FindTrustedKey(std::span<const TrustedKey> keys, std::string_view id) {
  for (const auto& each : keys) {
    if (each.id == id) return &each;
  }
  return nullptr;
}

}  // namespace qm
