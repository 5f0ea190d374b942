// Signing game modules: `quillmere pack` signs the module's SHA-256 digest, with the game it is
// for, with the Ed25519
// private key that the build settings name, and the signature travels in the inner code bundle next
// to the module asset. The settings' key is a development key; a studio replaces the key pair (both
// the private key file and module_signing_public_keys_hex) before shipping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/build_settings.h"

namespace qm::pack {

// A module, catalogue or envelope that cannot be signed: the key file is missing, unreadable, not
// an Ed25519 private key, or not a key the settings name.
class SigningError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The private key file of the settings (module_signing_private_key_file, relative to the
// settings file); throws SettingsError when the settings name none.
std::filesystem::path ModuleSigningKeyFile(const BuildSettings& settings);
// An Ed25519 signature and the public half of the key that made it.
struct KeySignature {
  std::vector<std::uint8_t> signature;  // 64 bytes
  std::vector<std::uint8_t> publicKey;  // 32 bytes
};
// Signs `message` with the Ed25519 private key in PEM form in `keyFile`; throws
// SigningError when the file is missing, unreadable or no Ed25519 private key.
KeySignature SignWithKeyFile(const std::filesystem::path& keyFile,
                             std::span<const std::uint8_t> message);
// The module signature file (qm::ModuleSignatureFile: the Ed25519 signature of the message of
// `module` for the settings' game_id, qm::ModuleSignedMessage of its qm::ModuleDigest, and the
// signing key's id); throws SigningError when the key file is missing, unreadable or not an
// Ed25519 private key, or is not one of the settings' trusted module keys.
std::vector<std::uint8_t> SignModule(const BuildSettings& settings,
                                     std::span<const std::uint8_t> module);
// The asset name of the signature inside the inner code bundle.
std::string ModuleSignatureAssetName(const BuildSettings& settings);
// The name of the module asset inside the inner code bundle.
inline constexpr const char* kModuleAssetName = "QuillmereStart.dll.bytes";

}  // namespace qm::pack
