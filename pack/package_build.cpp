#include "pack/package_build.h"

#include <openssl/evp.h>

#include <algorithm>
#include <set>
#include <stdexcept>

#include "catalogue/catalogue_signature.h"
#include "crypto/crypto_error.h"
#include "crypto/sha256.h"
#include "crypto/xxtea.h"
#include "engine/bundle_builder.h"
#include "engine/content_digest.h"
#include "engine/safe_write.h"
#include "pack/code_bundle.h"
#include "pack/const_table.h"
#include "pack/envelope_signing.h"
#include "pack/module_signing.h"

namespace qm::pack {

namespace QH = QuillmereMain::AceHotFix;

std::string Md5Hex(const std::vector<std::uint8_t>& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    throw CryptoError("MD5 failed");
  }
  return HexEncode(std::vector<std::uint8_t>(digest, digest + length));
}

std::string SettingsText(const BuildSettings& settings, int id) {
  const auto& names = settings.texts["names"];
  auto key = std::to_string(id);
  if (!names.contains(key) || !names[key].is_string()) {
    throw SettingsError("the build settings have no text for id " + key);
  }
  return names[key].get<std::string>();
}

namespace {

std::vector<std::uint8_t> BundleFileBytes(const BuildSettings& settings,
                                          const BundleSource& bundle) {
  if (bundle.assets.empty()) {
    throw std::invalid_argument("bundle \"" + bundle.name + "\" has no assets");
  }
  engine::BundleBuilder builder;
  for (const auto& asset : bundle.assets) builder.Add(asset.name, asset.type, asset.bytes);
  std::vector<std::uint8_t> archive = builder.Build();
  // BuildPackage hashes and measures what is returned here, so for an encrypted bundle the stem,
  // size and digest describe the encrypted bytes.
  if (!bundle.encrypted) return archive;
  return QuillmereMainTea::Encrypt(archive, settings.mainKey);
}

QH::AceAbInfo EntryFor(const std::string& name, const std::string& stem, bool encrypted,
                       const std::vector<std::uint8_t>& bytes,
                       const std::vector<std::string>& parents) {
  QH::AceAbInfo info;
  info.e = encrypted ? 1 : 0;
  info.name = name;
  info.md5 = stem;
  info.size = static_cast<std::int64_t>(bytes.size());
  info.parents = parents;
  info.xxh128 = engine::ContentDigest::Of(bytes);
  info.sha256 = qm::Sha256Hex(bytes);
  return info;
}

}  // namespace

BuiltPackage BuildPackage(const BuildSettings& settings, const PackageSource& source) {
  const std::string ext = SettingsText(settings, 2);
  const std::string base = SettingsText(settings, 18);
  BuiltPackage built;
  built.catalogue.hotVersion = source.hotVersion;
  built.catalogue.platform = source.platform;
  built.catalogue.platformCode = source.platformCode;
  built.catalogue.minVersion = source.minVersion;
  std::set<std::string> names;
  auto claim = [&](const std::string& name) {
    if (name.empty()) throw std::invalid_argument("a bundle needs a name");
    if (!names.insert(name).second) {
      throw std::invalid_argument("two bundles are named \"" + name + "\"");
    }
  };
  std::int64_t total = 0;
  for (const auto& code : source.codes) {
    claim(code.name);
    CodeBundleFile file = BuildOuterCodeBundle(settings, BuildInnerCodeBundle(settings, code));
    built.catalogue.codes.push_back(
        EntryFor(code.name, file.stem, false, file.bytes, code.parents));
    total += static_cast<std::int64_t>(file.bytes.size());
    built.bundles.push_back({code.name, base, file.stem + ext, true, std::move(file.bytes)});
  }
  for (const auto& group : source.groups) {
    if (group.name == base && !group.inPackage) {
      throw std::invalid_argument("the base group must ship in the package");
    }
    QH::AceAbGroup catalogue_group;
    catalogue_group.name = group.name;
    for (const auto& bundle : group.bundles) {
      claim(bundle.name);
      // The asset lookup lower-cases the bundle names it builds, so it would never find these.
      if (std::any_of(bundle.name.begin(), bundle.name.end(),
                      [](char c) { return c >= 'A' && c <= 'Z'; })) {
        throw std::invalid_argument("resource bundle names are lower case: \"" + bundle.name +
                                    "\"");
      }
      std::vector<std::uint8_t> bytes = BundleFileBytes(settings, bundle);
      std::string stem = Md5Hex(bytes);
      catalogue_group.reses.push_back(
          EntryFor(bundle.name, stem, bundle.encrypted, bytes, bundle.parents));
      total += static_cast<std::int64_t>(bytes.size());
      built.bundles.push_back(
          {bundle.name, group.name, stem + ext, group.inPackage, std::move(bytes)});
    }
    built.catalogue.groups.push_back(std::move(catalogue_group));
  }
  built.catalogue.size = total;
  return built;
}

void WriteCatalogueFile(const BuildSettings& settings, std::string_view fileText,
                        const std::filesystem::path& dir) {
  std::vector<std::uint8_t> bytes(fileText.begin(), fileText.end());
  engine::SafeWriteFile(dir / SettingsText(settings, 8), bytes);
  if (SignsCatalogues(settings)) WriteEnvelope(settings, dir);
}

void WriteCatalogueFile(const BuildSettings& settings,
                        const QuillmereMain::AceHotFix::AceAbCfg& catalogue,
                        const std::filesystem::path& dir) {
  // The catalogue is turned into text once, so the signed bytes and the written bytes cannot
  // differ.
  WriteCatalogueFile(settings, catalogue.ToFileText(), dir);
}

namespace {

// Written last, after every bundle file it names and by rename: a client that reads a published
// root, or a pack killed midway, never sees a catalogue naming a file that is not there yet.
void WriteCatalogue(const BuildSettings& settings, const BuiltPackage& built,
                    const std::filesystem::path& dir) {
  WriteCatalogueFile(settings, built.catalogue, dir);
}

}  // namespace

void WritePackage(const BuildSettings& settings, const BuiltPackage& built,
                  const std::filesystem::path& packageDir, const BundleWritten& onBundle) {
  std::filesystem::create_directories(packageDir / "resources");
  WriteLauncherResources(settings, packageDir / "resources");
  std::filesystem::path streaming = packageDir / "streaming";
  std::filesystem::create_directories(streaming);
  for (const auto& bundle : built.bundles) {
    if (!bundle.inPackage) continue;
    engine::SafeWriteFile(streaming / bundle.fileName, bundle.bytes);
    // The callback is optional and runs after the write, so it can already open the file.
    if (onBundle) onBundle(bundle, streaming / bundle.fileName);
  }
  WriteCatalogue(settings, built, streaming);
}

void WriteRemoteRoot(const BuildSettings& settings, const BuiltPackage& built,
                     const std::filesystem::path& rootDir, const BundleWritten& onBundle) {
  std::filesystem::create_directories(rootDir);
  for (const auto& bundle : built.bundles) {
    // inPackage is not consulted here, so the root holds a file for each bundle in the catalogue,
    // including those that WritePackage skips.
    engine::SafeWriteFile(rootDir / bundle.fileName, bundle.bytes);
    if (onBundle) onBundle(bundle, rootDir / bundle.fileName);
  }
  WriteCatalogue(settings, built, rootDir);
}

}  // namespace qm::pack
