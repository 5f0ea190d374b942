#include "pack/new_settings.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "crypto/crypto_error.h"
#include "crypto/ed25519.h"
#include "engine/safe_write.h"
#include "pack/const_table.h"

namespace qm::pack {

namespace {

std::vector<std::uint8_t> RandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw CryptoError("new settings: no random bytes");
  }
  return bytes;
}

// A fresh Ed25519 key: its private half in PEM form and its public half in hex.
std::pair<std::string, std::string> NewSigningKey() {
  auto key = qm::Ed25519PrivateKey::Generate();
  return {key.Pem(), HexEncode(key.PublicKey())};
}

// Two different letters that are no hexadecimal digit, as key markers must be.
std::string NewMarkers() {
  const std::string letters = "ghijklmnopqrstuvwxyz";
  std::string markers;
  while (markers.size() < 2) {
    // The remainder picks one of the 20 letters: byte 45 gives 45 % 20 = 5, which is "l". A letter
    // already taken is dropped and drawn again.
    char letter = letters[RandomBytes(1)[0] % letters.size()];
    if (markers.find(letter) == std::string::npos) markers += letter;
  }
  return markers;
}

}  // namespace

void WriteNewSettings(const BuildSettings& model, const std::filesystem::path& file) {
  std::filesystem::path key_file = file;
  key_file.replace_filename(file.stem().string() + "_module_signing_key.pem");
  std::filesystem::path catalogue_key_file = file;
  catalogue_key_file.replace_filename(file.stem().string() + "_catalogue_signing_key.pem");
  for (const auto& path : {file, key_file, catalogue_key_file}) {
    // A planted link counts as taken too, even one that leads nowhere.
    std::error_code error;
    if (std::filesystem::exists(std::filesystem::symlink_status(path, error))) {
      throw SettingsError(path.string() + " exists already; nothing was overwritten");
    }
  }
  // A studio keeps its keys in a folder of their own, which need not exist yet.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  nlohmann::json settings = model.raw;
  settings.erase("development_key_ids");
  settings["comment"] =
      "A studio's own build settings: keep this file and its private key out of public reach.";
  settings["wrapping_key_hex"] = HexEncode(RandomBytes(16));
  settings["main_key_hex"] = HexEncode(RandomBytes(16));
  settings["key_markers"] = NewMarkers();
  auto [private_pem, public_hex] = NewSigningKey();
  // A list, so that a later build can trust the next key beside this one.
  settings.erase("module_signing_public_key_hex");
  settings["module_signing_public_keys_hex"] = nlohmann::json::array({public_hex});
  settings["module_signing_private_key_file"] = key_file.filename().string();
  // Catalogues are signed with a key of their own, so that a leaked publishing key cannot sign
  // code, and the other way round.
  auto [catalogue_pem, catalogue_public_hex] = NewSigningKey();
  settings["catalogue_signing_public_keys_hex"] = nlohmann::json::array({catalogue_public_hex});
  settings["catalogue_signing_private_key_file"] = catalogue_key_file.filename().string();
  // A studio's own players refuse a catalogue that its key did not sign.
  settings["require_catalogue_signature"] = true;
  // Said in the file so that a studio sees them; a release build requires https anyway.
  settings["require_https"] = settings.value("require_https", false);
  settings["code_modules_from_package_only"] =
      settings.value("code_modules_from_package_only", false);

  // Every file holds secrets (the settings the wrapping and main keys), so each is created
  // readable by its owner only, as a fresh file that follows no planted name, and never
  // chmod-ed after the fact.
  constexpr auto kOwnerOnly =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  for (const auto& [path, pem] :
       {std::pair{key_file, private_pem}, std::pair{catalogue_key_file, catalogue_pem}}) {
    engine::SafeWriteFile(path, std::vector<std::uint8_t>(pem.begin(), pem.end()),
                          engine::CurrentFileBackend(), kOwnerOnly);
  }
  std::string text = settings.dump(2) + "\n";
  engine::SafeWriteFile(file, std::vector<std::uint8_t>(text.begin(), text.end()),
                        engine::CurrentFileBackend(), kOwnerOnly);
}

}  // namespace qm::pack
