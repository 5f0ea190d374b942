#include "pack/envelope_signing.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/catalogue_signature.h"
#include "catalogue/patch_index.h"
#include "crypto/ed25519.h"
#include "crypto/sha256.h"
#include "engine/safe_write.h"
#include "pack/module_signing.h"
#include "pack/package_build.h"

namespace qm::pack {

namespace fs = std::filesystem;
namespace QH = QuillmereMain::AceHotFix;

namespace {

std::optional<fs::path> CatalogueKeyFile(const BuildSettings& settings) {
  for (const char* member :
       {"catalogue_signing_private_key_file", "module_signing_private_key_file"}) {
    auto found = settings.raw.find(member);
    if (found == settings.raw.end() || !found->is_string()) continue;
    fs::path file = found->get<std::string>();
    if (file.is_relative()) file = settings.file.parent_path() / file;
    return file;
  }
  return std::nullopt;
}

std::string SettingsString(const BuildSettings& settings, const char* member) {
  auto found = settings.raw.find(member);
  return found != settings.raw.end() && found->is_string() ? found->get<std::string>() : "";
}

QH::EnvelopedFile Enveloped(std::span<const std::uint8_t> bytes) {
  return {bytes.size(), Sha256Hex(bytes)};
}

std::optional<std::vector<std::uint8_t>> ReadIfPresent(const fs::path& file) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return std::nullopt;
  return engine::ReadWholeFile(file);
}

}  // namespace

bool SignsCatalogues(const BuildSettings& settings) {
  return CatalogueKeyFile(settings).has_value();
}

std::vector<std::vector<std::uint8_t>> TrustedCatalogueKeys(const BuildSettings& settings) {
  std::vector<std::vector<std::uint8_t>> keys;
  auto listed = settings.raw.find("catalogue_signing_public_keys_hex");
  if (listed != settings.raw.end() && listed->is_array() && !listed->empty()) {
    for (const auto& key : *listed) {
      if (key.is_string()) keys.push_back(HexDecode(key.get<std::string>()));
    }
    return keys;
  }
  return TrustedModuleKeys(settings);
}

void SignEnvelope(const BuildSettings& settings, QH::CatalogueEnvelope& envelope) {
  auto keyFile = CatalogueKeyFile(settings);
  if (!keyFile) throw SettingsError("build settings name no catalogue-signing private key");
  // The key id is part of what is signed, so it is found from the key before signing.
  KeySignature probe = SignWithKeyFile(*keyFile, std::vector<std::uint8_t>{});
  auto trusted = TrustedCatalogueKeys(settings);
  if (std::find(trusted.begin(), trusted.end(), probe.publicKey) == trusted.end()) {
    // Players of these settings would refuse every envelope this key signs.
    throw SigningError("catalogue signing: the key " + keyFile->string() +
                       " is not among the settings' trusted catalogue keys");
  }
  envelope.keyId = qm::KeyIdOf(probe.publicKey);
  envelope.signature = SignWithKeyFile(*keyFile, envelope.SignedMessage()).signature;
}

QH::CatalogueEnvelope MakeEnvelope(const BuildSettings& settings,
                                   std::span<const std::uint8_t> catalogue,
                                   const std::optional<std::vector<std::uint8_t>>& patchIndex,
                                   std::optional<std::int64_t> expires) {
  QH::CatalogueEnvelope envelope;
  envelope.gameId = SettingsString(settings, "game_id");
  envelope.platform = SettingsString(settings, "platform");
  // Text that holds no catalogue gets version 0: tests sign broken catalogues to show that a
  // client refuses them for what they are, not for their envelope.
  try {
    auto cfg =
        QH::AceAbCfg::Parse({reinterpret_cast<const char*>(catalogue.data()), catalogue.size()});
    if (cfg) envelope.hotVersion = cfg->hotVersion;
  } catch (const QH::CatalogueError&) {
  }
  envelope.catalogue = Enveloped(catalogue);
  if (patchIndex) envelope.patchIndex = Enveloped(*patchIndex);
  envelope.expires = expires;
  SignEnvelope(settings, envelope);
  return envelope;
}

std::vector<std::uint8_t> SignCatalogue(const BuildSettings& settings,
                                        std::span<const std::uint8_t> catalogue) {
  std::string text = MakeEnvelope(settings, catalogue).FileText();
  return {text.begin(), text.end()};
}

QH::CatalogueEnvelope WriteEnvelope(const BuildSettings& settings, const fs::path& dir,
                                    std::optional<std::int64_t> expires) {
  const std::string catalogueName = SettingsText(settings, 8);
  const std::string indexName = SettingsText(settings, QH::kPatchIndexNameId);
  auto catalogue = engine::ReadWholeFile(dir / catalogueName);
  auto index = ReadIfPresent(dir / indexName);
  QH::CatalogueEnvelope envelope = MakeEnvelope(settings, catalogue, index, expires);
  engine::SafeWriteFile(dir / QH::DigestFileName(catalogueName, envelope.catalogue.sha256),
                        catalogue);
  if (index) {
    engine::SafeWriteFile(dir / QH::DigestFileName(indexName, envelope.patchIndex->sha256), *index);
  }
  std::string text = envelope.FileText();
  engine::SafeWriteFile(dir / SettingsText(settings, QH::kCatalogueSignatureNameId),
                        std::vector<std::uint8_t>(text.begin(), text.end()));
  return envelope;
}

std::string CatalogueSignatureProblem(const BuildSettings& settings,
                                      const fs::path& catalogueFile) {
  auto envelopeBytes = ReadIfPresent(catalogueFile.parent_path() /
                                     SettingsText(settings, QH::kCatalogueSignatureNameId));
  if (!envelopeBytes) return "missing";
  QH::CatalogueEnvelope envelope;
  try {
    envelope = QH::CatalogueEnvelope::Parse(*envelopeBytes);
  } catch (const QH::EnvelopeError& error) {
    return std::string("does not verify: ") + error.what();
  }
  bool verifies = false;
  for (const auto& key : TrustedCatalogueKeys(settings)) {
    if (qm::KeyIdOf(key) == envelope.keyId) {
      verifies = qm::VerifyEd25519(envelope.SignedMessage(), envelope.signature, key);
    }
  }
  if (!verifies) return "does not verify under the settings' catalogue-signing keys";
  if (envelope.gameId != SettingsString(settings, "game_id") ||
      envelope.platform != SettingsString(settings, "platform")) {
    return "does not verify for these settings: it is for game \"" + envelope.gameId + "\" on \"" +
           envelope.platform + "\", not the settings' game and platform";
  }
  auto catalogue = engine::ReadWholeFile(catalogueFile);
  if (catalogue.size() != envelope.catalogue.size ||
      Sha256Hex(catalogue) != envelope.catalogue.sha256) {
    return "does not verify: it names another catalogue than " + catalogueFile.string();
  }
  return "";
}

}  // namespace qm::pack
