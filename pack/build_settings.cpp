#include "pack/build_settings.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "crypto/ed25519.h"
#include "engine/hex.h"

namespace qm::pack {

std::vector<std::uint8_t> HexDecode(const std::string& hex) {
  auto bytes = engine::HexBytes(hex);
  if (!bytes) {
    throw SettingsError("not an even number of hexadecimal digits: \"" + hex + "\"");
  }
  return *std::move(bytes);
}

std::string HexEncode(const std::vector<std::uint8_t>& bytes) {
  return engine::HexText(bytes);
}

std::string KeyIdOf(const std::vector<std::uint8_t>& key) {
  return qm::KeyIdOf(std::span<const std::uint8_t>(key));
}

std::vector<std::vector<std::uint8_t>> TrustedModuleKeys(const BuildSettings& settings) {
  std::vector<std::vector<std::uint8_t>> keys;
  auto listed = settings.raw.find("module_signing_public_keys_hex");
  if (listed != settings.raw.end() && listed->is_array() && !listed->empty()) {
    for (const auto& key : *listed) {
      if (key.is_string()) keys.push_back(HexDecode(key.get<std::string>()));
    }
    return keys;
  }
  auto single = settings.raw.find("module_signing_public_key_hex");
  if (single != settings.raw.end() && single->is_string() && !single->get<std::string>().empty()) {
    keys.push_back(HexDecode(single->get<std::string>()));
  }
  return keys;
}

std::vector<BuildSettings::KeyId> BuildSettings::KeyIds() const {
  std::vector<KeyId> ids = {{"wrapping key", KeyIdOf(wrappingKey)}, {"main key", KeyIdOf(mainKey)}};
  for (const auto& key : TrustedModuleKeys(*this))
    ids.push_back({"module-signing key", KeyIdOf(key)});
  auto catalogue = raw.find("catalogue_signing_public_keys_hex");
  if (catalogue != raw.end() && catalogue->is_array()) {
    for (const auto& key : *catalogue) {
      if (key.is_string())
        ids.push_back({"catalogue-signing key", KeyIdOf(HexDecode(key.get<std::string>()))});
    }
  }
  return ids;
}

std::vector<BuildSettings::KeyId> BuildSettings::DevelopmentKeys(
    const std::vector<std::string>& developmentIds) const {
  std::vector<KeyId> found;
  for (auto& id : KeyIds()) {
    // The match is exact, so a listed id has to be written in lowercase, as KeyIdOf produces it.
    if (std::find(developmentIds.begin(), developmentIds.end(), id.id) != developmentIds.end()) {
      found.push_back(std::move(id));
    }
  }
  return found;
}

BuildSettings BuildSettings::Load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw SettingsError("cannot read build settings " + file.string());
  nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    throw SettingsError("build settings " + file.string() + " are not a JSON object");
  }
  auto text = [&](const char* member) {
    if (!json.contains(member) || !json[member].is_string()) {
      throw SettingsError(std::string("build settings lack the text \"") + member + "\"");
    }
    return json[member].get<std::string>();
  };
  BuildSettings settings;
  settings.raw = json;
  settings.file = file;
  settings.wrappingKey = HexDecode(text("wrapping_key_hex"));
  if (settings.wrappingKey.size() != 16) throw SettingsError("wrapping key must be 16 bytes");
  std::string markers = text("key_markers");
  if (markers.size() != 2) throw SettingsError("key_markers must be two characters");
  settings.firstMarker = markers[0];
  settings.secondMarker = markers[1];
  settings.mainKey = HexDecode(text("main_key_hex"));
  if (settings.mainKey.size() < 13 || settings.mainKey.size() > 16) {
    throw SettingsError("main key must be 13 to 16 bytes");
  }
  if (!json.contains("texts") || !json["texts"].is_object()) {
    throw SettingsError("build settings lack the \"texts\" table");
  }
  settings.texts = json["texts"];
  if (auto ids = json.find("development_key_ids"); ids != json.end()) {
    if (!ids->is_array()) throw SettingsError("development_key_ids must be a list of ids");
    for (const auto& id : *ids) {
      if (!id.is_string()) throw SettingsError("development_key_ids must be a list of ids");
      settings.developmentKeyIds.push_back(id.get<std::string>());
    }
  }
  return settings;
}

std::filesystem::path BuildSettings::DefaultFile() {
  // The program's own file, links resolved, so that a link to an installed program still finds
  // the settings of its prefix.
  std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  return (program.parent_path() / QM_SETTINGS_DIR_FROM_PROGRAM / "build_settings.json")
      .lexically_normal();
}

BuildSettings BuildSettings::Default() {
  std::filesystem::path file = DefaultFile();
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw SettingsError("no default build settings: " + file.string() +
                        " is not there; name a settings file (quillmere: --settings FILE)");
  }
  return Load(file);
}

}  // namespace qm::pack
