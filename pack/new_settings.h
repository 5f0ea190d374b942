// A studio's own build settings: fresh random keys (wrapping key, main key, key markers, an
// Ed25519 module-signing key pair and a catalogue-signing key pair) with the texts table and every
// other member of a model settings file, so that packages and players built with them share no key
// with the repository.
#pragma once

#include <filesystem>

#include "pack/build_settings.h"

namespace qm::pack {

// Writes the settings file `file` and, beside it, its module-signing and catalogue-signing
// private keys (owner-only permissions), taking everything but the keys from `model`. Throws
// SettingsError when `file` or the key file already exists (nothing is overwritten) or cannot
// be written.
void WriteNewSettings(const BuildSettings& model, const std::filesystem::path& file);

}  // namespace qm::pack
