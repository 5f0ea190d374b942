// The launcher's check of a game module's signature before any of its code is loaded. The key
// signs the module's SHA-256 digest rather than the module itself: Ed25519 over the module would
// hash all of it with SHA-512, which takes twice as long as SHA-256 and adds nothing that the
// digest's collision resistance does not already give.
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "launcher/quillmere_main_app.h"
#include "launcher/strings/build_keys.h"

namespace {

std::vector<std::uint8_t> DecodeHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  if (hex.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = nibble(hex[i]);
    int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::array<std::uint8_t, 32> QuillmereMainApp::ModuleDigest(std::span<const std::uint8_t> module) {
  std::array<std::uint8_t, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(module.data(), module.size(), digest.data(), &length, EVP_sha256(), nullptr) !=
          1 ||
      length != digest.size()) {
    throw std::runtime_error("module digest: SHA-256 failed");
  }
  return digest;
}

bool QuillmereMainApp::VerifyModuleSignature(std::span<const std::uint8_t> module,
                                             std::span<const std::uint8_t> signature) {
  // A build without a signing key accepts no module at all.
  std::vector<std::uint8_t> public_key =
      DecodeHex(QuillmereMain::BuildKeys::ModuleSigningPublicKeyHex());
  if (public_key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()));
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  if (!key || !context) return false;
  if (EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) return false;
  std::array<std::uint8_t, 32> digest = ModuleDigest(module);
  return EVP_DigestVerify(context.get(), signature.data(), signature.size(), digest.data(),
                          digest.size()) == 1;
}
