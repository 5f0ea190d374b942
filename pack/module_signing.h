// Signing game modules: `quillmere pack` signs the module's SHA-256 digest with the Ed25519
// private key that the build settings name, and the signature travels in the inner code bundle next
// to the module asset. The settings' key is a development key; a studio replaces the key pair (both
// the private key file and module_signing_public_key_hex) before shipping.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "pack/build_settings.h"

namespace qm::pack {

// The private key file of the settings (module_signing_private_key_file, relative to the
// settings file); throws std::runtime_error when the settings name none.
std::filesystem::path ModuleSigningKeyFile(const BuildSettings& settings);
// The 64-byte Ed25519 signature of the digest of `module` (qm::ModuleDigest);
// throws std::runtime_error when the key file is missing, unreadable or not an Ed25519 private
// key, or does not match the settings' public key.
std::vector<std::uint8_t> SignModule(const BuildSettings& settings,
                                     std::span<const std::uint8_t> module);
// The signature of a catalogue file's bytes: the same signature over their SHA-256 digest as a
// module's, so the launcher checks both with one routine.
inline std::vector<std::uint8_t> SignCatalogue(const BuildSettings& settings,
                                               std::span<const std::uint8_t> catalogue) {
  return SignModule(settings, catalogue);
}
// Whether the signature file beside `catalogueFile` (text of id 113) is there and verifies
// under the settings' public key; empty when it does, else why not ("missing", "does not verify
// under the settings' module-signing key").
std::string CatalogueSignatureProblem(const BuildSettings& settings,
                                      const std::filesystem::path& catalogueFile);
// The asset name of the signature inside the inner code bundle.
std::string ModuleSignatureAssetName(const BuildSettings& settings);
// The name of the module asset inside the inner code bundle.
inline constexpr const char* kModuleAssetName = "QuillmereStart.dll.bytes";

}  // namespace qm::pack
