// Signing catalogue envelopes: `quillmere pack` and `resign` write the envelope beside a
// catalogue (text of id 113), signed with the catalogue-signing private key that the build
// settings name (catalogue_signing_private_key_file; settings without one sign with the
// module-signing key), and publish the catalogue and the patch index also under their digest
// names, which never change once written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "catalogue/catalogue_envelope.h"
#include "pack/build_settings.h"

namespace qm::pack {

// Whether the settings name a private key that signs catalogues.
bool SignsCatalogues(const BuildSettings& settings);
// The public keys the settings trust for catalogues (catalogue_signing_public_keys_hex, else the
// module-signing keys).
std::vector<std::vector<std::uint8_t>> TrustedCatalogueKeys(const BuildSettings& settings);
// Signs `envelope` (its key id and signature are set) with the settings' catalogue key; throws
// SigningError when there is no usable key or it is not one the settings trust.
void SignEnvelope(const BuildSettings& settings,
                  QuillmereMain::AceHotFix::CatalogueEnvelope& envelope);
// The envelope for a catalogue of `catalogue` bytes (version read from it), with the settings' game
// and platform, the patch index `patchIndex` when there is one and `expires`, signed. Throws
// SigningError as SignEnvelope, and the catalogue's error when it does not decode.
QuillmereMain::AceHotFix::CatalogueEnvelope MakeEnvelope(
    const BuildSettings& settings, std::span<const std::uint8_t> catalogue,
    const std::optional<std::vector<std::uint8_t>>& patchIndex = std::nullopt,
    std::optional<std::int64_t> expires = std::nullopt);
// The envelope file's bytes for a catalogue alone (tests sign hand-made catalogues with it).
std::vector<std::uint8_t> SignCatalogue(const BuildSettings& settings,
                                        std::span<const std::uint8_t> catalogue);
// Writes the envelope of the catalogue and patch index now in `dir` (under their plain names)
// and the digest-named copies of both; the envelope comes last, so that a client reading the
// folder while it is written finds the files it names. Returns the envelope.
QuillmereMain::AceHotFix::CatalogueEnvelope WriteEnvelope(
    const BuildSettings& settings, const std::filesystem::path& dir,
    std::optional<std::int64_t> expires = std::nullopt);
// Empty when the envelope beside `catalogueFile` is there, verifies under a key the settings
// trust, is for the settings' game and platform and names the catalogue's bytes; else why not
// ("missing" when there is none).
std::string CatalogueSignatureProblem(const BuildSettings& settings,
                                      const std::filesystem::path& catalogueFile);

}  // namespace qm::pack
