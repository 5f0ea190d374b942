#include "pack/module_signing.h"

#include <algorithm>
#include <array>
#include <vector>

#include "crypto/crypto_error.h"
#include "crypto/ed25519.h"
#include "crypto/module_signature.h"
#include "engine/safe_write.h"
#include "pack/package_build.h"

namespace qm::pack {

namespace {

qm::Ed25519PrivateKey ReadPrivateKey(const std::filesystem::path& file) {
  // Read through the standard library, which opens a path on every system.
  std::vector<std::uint8_t> pem;
  try {
    pem = engine::ReadWholeFile(file);
  } catch (const std::filesystem::filesystem_error&) {
    throw SigningError("module signing: cannot read the key file " + file.string());
  }
  auto key = qm::Ed25519PrivateKey::FromPem(pem);
  if (!key) {
    throw SigningError("module signing: " + file.string() +
                       " is not an Ed25519 private key in PEM form");
  }
  return std::move(*key);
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
  try {
    signed_.publicKey = key.PublicKey();
  } catch (const qm::CryptoError&) {
    throw SigningError("signing: the key " + keyFile.string() + " has no public half");
  }
  try {
    signed_.signature = key.Sign(message);
  } catch (const qm::CryptoError&) {
    throw SigningError("signing with " + keyFile.string() + " failed");
  }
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
