// Constants compiled in from the build settings file: the wrapping key of the main key, the two
// marker characters of a key candidate and the public key that signs game modules.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace QuillmereMain::BuildKeys {

const std::array<std::uint8_t, 16>& WrappingKey();
char FirstMarker();
char SecondMarker();
// Raw Ed25519 public key (32 bytes), empty when the settings name none.
std::string_view ModuleSigningPublicKeyHex();

}  // namespace QuillmereMain::BuildKeys
