/*
 * Computes SHA-256 through OpenSSL, over a whole span at once or piece by piece. For pieces, a
 * Sha256 object is constructed, fed through Update and ended with Finish. An OpenSSL failure is
 * thrown as std::runtime_error.
 */
#include "crypto/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace qm {

std::array<std::uint8_t, 32> Sha256Digest(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

// Owns the OpenSSL context and is defined here so that the header needs no OpenSSL types.
struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  // If this throws, context_ is already a complete member, so its destructor still frees the
  // OpenSSL context.
  if (context_->md == nullptr || EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
}

// Defaulted here because unique_ptr needs the complete Context type to delete it.
Sha256::~Sha256() = default;

void Sha256::Update(std::span<const std::uint8_t> piece) {
  if (EVP_DigestUpdate(context_->md, piece.data(), piece.size()) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
}

std::array<std::uint8_t, 32> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != digest.size()) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  return digest;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  static const char* hex = "0123456789abcdef";
  std::string text;
  for (std::uint8_t byte : Sha256Digest(bytes)) {
    text.push_back(hex[byte >> 4]);
    text.push_back(hex[byte & 15]);
  }
  return text;
}

}  // namespace qm
