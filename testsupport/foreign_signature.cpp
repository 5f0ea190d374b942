/*
 * Makes an Ed25519 key that lives only for the call and signs the given bytes with it.
 */
#include "testsupport/foreign_signature.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace qmtest {

std::vector<std::uint8_t> SignWithAnotherKey(const std::vector<std::uint8_t>& bytes) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  // The checks stop at the first failure, so a null key or context never reaches the signing
  // calls. No digest is named because Ed25519 does its own hashing.
  if (!key || !context ||
      EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, bytes.data(), bytes.size()) != 1) {
    throw std::runtime_error("cannot sign with a new Ed25519 key");
  }
  return signature;
}

}  // namespace qmtest
