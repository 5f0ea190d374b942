#include "pack/new_settings.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <memory>
#include <stdexcept>

#include "crypto/crypto_error.h"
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

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

// A fresh Ed25519 key: its private half in PEM form and its public half in hex.
std::pair<std::string, std::string> NewSigningKey() {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  if (!key) throw CryptoError("new settings: cannot make an Ed25519 key");
  std::unique_ptr<BIO, BioDeleter> pem(BIO_new(BIO_s_mem()));
  if (!pem ||
      PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    throw SettingsError("new settings: cannot write the private key");
  }
  char* data = nullptr;
  long length = BIO_get_mem_data(pem.get(), &data);
  std::vector<std::uint8_t> public_key(32);
  std::size_t public_length = public_key.size();
  if (EVP_PKEY_get_raw_public_key(key.get(), public_key.data(), &public_length) != 1) {
    throw CryptoError("new settings: the key has no public half");
  }
  return {std::string(data, static_cast<std::size_t>(length)), HexEncode(public_key)};
}

// Two different letters that are no hexadecimal digit, as key markers must be.
std::string NewMarkers() {
  const std::string letters = "ghijklmnopqrstuvwxyz";
  std::string markers;
  while (markers.size() < 2) {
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
