#include "engine/sha256.h"

#include <openssl/evp.h>

#include "engine/hex.h"

namespace engine {

namespace {

[[noreturn]] void Fail() {
  throw DigestError("SHA-256 digest failed");
}

std::string HexOf(const std::array<std::uint8_t, 32>& digest) {
  return HexText(digest);
}

}  // namespace

std::array<std::uint8_t, 32> Sha256Digest(std::span<const std::uint8_t> bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    Fail();
  }
  return digest;
}

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
  return HexOf(Sha256Digest(bytes));
}

struct Sha256::Context {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  Context() {
    if (md == nullptr) Fail();
  }
  ~Context() { EVP_MD_CTX_free(md); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
  if (EVP_DigestInit_ex(context_->md, EVP_sha256(), nullptr) != 1) Fail();
}

Sha256::~Sha256() = default;

Sha256::Sha256(const Sha256& other) : context_(std::make_unique<Context>()) {
  if (EVP_MD_CTX_copy_ex(context_->md, other.context_->md) != 1) Fail();
}

Sha256& Sha256::operator=(const Sha256& other) {
  if (this != &other && EVP_MD_CTX_copy_ex(context_->md, other.context_->md) != 1) Fail();
  return *this;
}

void Sha256::Update(std::span<const std::uint8_t> piece) {
  if (EVP_DigestUpdate(context_->md, piece.data(), piece.size()) != 1) Fail();
}

std::array<std::uint8_t, 32> Sha256::Finish() {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_->md, digest.data(), &length) != 1 || length != digest.size()) {
    Fail();
  }
  return digest;
}

std::string Sha256::HexText() const {
  Sha256 copy(*this);
  return HexOf(copy.Finish());
}

}  // namespace engine
