#include "crypto/ed25519.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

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
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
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

struct Ed25519PrivateKey::Key {
  explicit Key(EVP_PKEY* key) : key(key) {}
  ~Key() { EVP_PKEY_free(key); }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  EVP_PKEY* key;
};

Ed25519PrivateKey::Ed25519PrivateKey(std::unique_ptr<Key> key) : key_(std::move(key)) {}
Ed25519PrivateKey::Ed25519PrivateKey(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey& Ed25519PrivateKey::operator=(Ed25519PrivateKey&&) noexcept = default;
Ed25519PrivateKey::~Ed25519PrivateKey() = default;

Ed25519PrivateKey Ed25519PrivateKey::Generate() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (key == nullptr) throw CryptoError("cannot make an Ed25519 key");
  return Ed25519PrivateKey(std::make_unique<Key>(key));
}

std::optional<Ed25519PrivateKey> Ed25519PrivateKey::FromPem(std::span<const std::uint8_t> pem) {
  std::unique_ptr<BIO, BioDeleter> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* read = in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr;
  if (read == nullptr) return std::nullopt;
  auto key = std::make_unique<Key>(read);
  if (EVP_PKEY_get_id(key->key) != EVP_PKEY_ED25519) return std::nullopt;
  return Ed25519PrivateKey(std::move(key));
}

std::string Ed25519PrivateKey::Pem() const {
  std::unique_ptr<BIO, BioDeleter> pem(BIO_new(BIO_s_mem()));
  if (!pem ||
      PEM_write_bio_PrivateKey(pem.get(), key_->key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw CryptoError("cannot write an Ed25519 private key in PEM form");
  }
  char* data = nullptr;
  long length = BIO_get_mem_data(pem.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::vector<std::uint8_t> Ed25519PrivateKey::PublicKey() const {
  std::vector<std::uint8_t> public_key(32);
  std::size_t length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key_->key, public_key.data(), &length) != 1 ||
      length != public_key.size()) {
    throw CryptoError("an Ed25519 key without its public half");
  }
  return public_key;
}

std::vector<std::uint8_t> Ed25519PrivateKey::Sign(std::span<const std::uint8_t> message) const {
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  std::vector<std::uint8_t> signature(64);
  std::size_t length = signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_->key) != 1 ||
      EVP_DigestSign(context.get(), signature.data(), &length, message.data(), message.size()) !=
          1) {
    throw CryptoError("Ed25519 signing failed");
  }
  signature.resize(length);
  return signature;
}

}  // namespace qm
