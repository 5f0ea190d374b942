// The build settings file as the package build reads it: wrapping key, key-candidate markers,
// main key, module-signing key and the constant-string texts. The player build compiles the
// same file's keys in (see strings/build_keys.h), so both sides always agree.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qm::pack {

// Build settings that cannot be read or used: a missing file or text, a key of the wrong size, a
// value that is not hexadecimal, a new settings file that would overwrite another.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BuildSettings {
  std::vector<std::uint8_t> wrappingKey;  // 16 bytes
  char firstMarker = 0;
  char secondMarker = 0;
  std::vector<std::uint8_t> mainKey;  // 13 to 16 bytes
  nlohmann::json texts;               // {"names": {...}, "loges": {...}}
  nlohmann::json raw;                 // the whole file, for settings other layers add
  std::filesystem::path file;         // where the settings were read from
  // Key ids that these settings mark as development keys ("development_key_ids"): keys that
  // anyone with the repository has, so packages made with them protect nothing.
  std::vector<std::string> developmentKeyIds;

  // A key's id: the first 8 bytes of its SHA-256 digest in lowercase hex. Shown by
  // `quillmere --version`, and how development keys are recognised without naming them.
  struct KeyId {
    std::string key;  // "wrapping key", "main key", "module-signing key", "catalogue-signing key"
    std::string id;
  };
  // The ids of the wrapping key, the main key and (when the settings name them) each
  // trusted module-signing and catalogue-signing public key.
  std::vector<KeyId> KeyIds() const;
  // The keys of these settings whose ids are in `developmentIds`.
  std::vector<KeyId> DevelopmentKeys(const std::vector<std::string>& developmentIds) const;

  // Reads and checks a settings file; throws SettingsError naming what is wrong.
  static BuildSettings Load(const std::filesystem::path& file);
  // Where the settings this build was configured with lie for the running program:
  // share/quillmere/build_settings.json beside the folder of the program's own file, in the
  // build tree and in an installed prefix alike.
  static std::filesystem::path DefaultFile();
  // Loads DefaultFile(); throws SettingsError naming the file when it is not there.
  static BuildSettings Default();
};

std::string KeyIdOf(const std::vector<std::uint8_t>& key);
// The public keys the settings trust for game modules: module_signing_public_keys_hex, else the
// single module_signing_public_key_hex of earlier settings files; throws SettingsError when a key
// is not hex.
std::vector<std::vector<std::uint8_t>> TrustedModuleKeys(const BuildSettings& settings);
std::vector<std::uint8_t> HexDecode(const std::string& hex);
std::string HexEncode(const std::vector<std::uint8_t>& bytes);

}  // namespace qm::pack
