// Constants compiled in from the build settings file: the wrapping key of the main key, the two
// marker characters of a key candidate, the public key that signs game modules and catalogues,
// and whether catalogues must be signed.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace QuillmereMain::BuildKeys {

const std::array<std::uint8_t, 16>& WrappingKey();
char FirstMarker();
char SecondMarker();
// Raw Ed25519 public key (32 bytes) as hex, empty when the settings name none.
std::string_view ModuleSigningPublicKeyHex();
// The same key as bytes; empty when the settings name none or the text is not hex, so that it
// verifies nothing.
std::vector<std::uint8_t> ModuleSigningPublicKey();
// Whether a catalogue without a valid signature is refused (otherwise taken with a warning).
bool RequireCatalogueSignature();

}  // namespace QuillmereMain::BuildKeys
