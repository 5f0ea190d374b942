// Builds the launcher's built-in resources from the build settings: the encrypted
// constant-string resource and the wrapped main key (the key candidate). Each is the launcher's
// derivation run in reverse.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/build_settings.h"

namespace qm::pack {

// The 42-character key candidate that unwraps to the main key.
std::string MakeKeyCandidate(const BuildSettings& settings);
// The table's JSON, encrypted with the main key.
std::vector<std::uint8_t> MakeConstStringResource(const BuildSettings& settings);
// Writes both into `resourcesDir`: the table under the resource name, the candidate as the
// text of the asset named by the resource name written twice.
void WriteLauncherResources(const BuildSettings& settings,
                            const std::filesystem::path& resourcesDir);

}  // namespace qm::pack
