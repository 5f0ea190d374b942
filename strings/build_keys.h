// Constants compiled in from the build settings file: the wrapping key of the main key, the two
// marker characters of a key candidate, the keys trusted to sign game modules and catalogues, the
// game and platform of the build, whether catalogues must be signed, and whether these keys are
// the repository's public ones.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace QuillmereMain::BuildKeys {

const std::array<std::uint8_t, 16>& WrappingKey();
char FirstMarker();
char SecondMarker();
// The raw Ed25519 public keys (32 bytes each) whose signatures a game module may carry; empty when
// the settings name none, so that no module verifies. A key that is not 64 hex digits is left out.
std::vector<std::vector<std::uint8_t>> ModuleSigningPublicKeys();
// The raw Ed25519 public keys (32 bytes each) whose signatures a catalogue envelope may carry;
// a key in the settings that is not 64 hex digits is left out.
std::vector<std::vector<std::uint8_t>> CatalogueSigningPublicKeys();
// Whether a catalogue without a valid signature is refused (otherwise taken with a warning).
bool RequireCatalogueSignature();
// Whether every remote root must be https ("require_https", always on in a release build).
bool RequireHttps();
// Whether code modules are taken only from the package, never from a hot-fix directory
// ("code_modules_from_package_only"), for platforms that forbid downloaded native code.
bool CodeModulesFromPackageOnly();
// The compiled-in keys that are this repository's public development keys, as a list of names
// ("wrapping key, main key"); empty for a studio's own. The warning a start logs about them, or
// empty.
std::string_view DevelopmentKeys();
std::string_view DevelopmentKeysWarning();
// The game and platform this build is for; an envelope made for another is refused.
std::string_view GameId();
std::string_view Platform();

}  // namespace QuillmereMain::BuildKeys
