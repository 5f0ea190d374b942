#include "pack/module_signing.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <array>
#include <memory>
#include <stdexcept>
#include <vector>

#include "crypto/ed25519.h"
#include "crypto/module_signature.h"
#include "engine/safe_write.h"
#include "pack/package_build.h"

namespace qm::pack {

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

std::unique_ptr<EVP_PKEY, KeyDeleter> ReadPrivateKey(const std::filesystem::path& file) {
  // Read through the standard library, which opens a path on every system.
  std::vector<std::uint8_t> pem;
  try {
    pem = engine::ReadWholeFile(file);
  } catch (const std::filesystem::filesystem_error&) {
    throw SigningError("module signing: cannot read the key file " + file.string());
  }
  std::unique_ptr<BIO, BioDeleter> in(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(
      in ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key || EVP_PKEY_get_id(key.get()) != EVP_PKEY_ED25519) {
    throw SigningError("module signing: " + file.string() +
                       " is not an Ed25519 private key in PEM form");
  }
  return key;
}

}  // namespace

std::filesystem::path ModuleSigningKeyFile(const BuildSettings& settings) {
  const auto& raw = settings.raw;
  if (!raw.contains("module_signing_private_key_file") ||
      !raw["module_signing_private_key_file"].is_string()) {
    throw SettingsError("build settings name no module_signing_private_key_file");
  }
  std::filesystem::path file = raw["module_signing_private_key_file"].get<std::string>();
  if (file.is_relative()) file = settings.file.parent_path() / file;
  return file;
}

KeySignature SignWithKeyFile(const std::filesystem::path& keyFile,
                             std::span<const std::uint8_t> message) {
  auto key = ReadPrivateKey(keyFile);
  KeySignature signed_;
  signed_.publicKey.resize(32);
  std::size_t public_length = signed_.publicKey.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), signed_.publicKey.data(), &public_length) != 1) {
    throw SigningError("signing: the key " + keyFile.string() + " has no public half");
  }
  std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
  signed_.signature.resize(64);
  std::size_t length = signed_.signature.size();
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), signed_.signature.data(), &length, message.data(),
                     message.size()) != 1) {
    throw SigningError("signing with " + keyFile.string() + " failed");
  }
  signed_.signature.resize(length);
  return signed_;
}

std::vector<std::uint8_t> SignModule(const BuildSettings& settings,
                                     std::span<const std::uint8_t> module) {
  // The launcher checks the signature of the module's message for its game, so that is what
  // is signed.
  std::array<std::uint8_t, 32> digest = qm::ModuleDigest(module);
  KeySignature signed_ = SignWithKeyFile(
      ModuleSigningKeyFile(settings),
      qm::ModuleSignedMessage(digest, settings.raw.value("game_id", std::string())));
  auto trusted = TrustedModuleKeys(settings);
  if (std::find(trusted.begin(), trusted.end(), signed_.publicKey) == trusted.end()) {
    // A module signed with another key would be refused by every player of these settings.
    throw SigningError(
        "module signing: the private key is not among the settings' "
        "module_signing_public_keys_hex");
  }
  return qm::ModuleSignatureFile(signed_.signature, qm::KeyIdOf(signed_.publicKey));
}

std::string ModuleSignatureAssetName(const BuildSettings& settings) {
  const auto& names = settings.texts["names"];
  if (!names.contains("109") || !names["109"].is_string()) {
    throw SettingsError("build settings lack the text of id 109 (module signature name)");
  }
  return names["109"].get<std::string>();
}

}  // namespace qm::pack
