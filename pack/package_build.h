// The package build: turns a PackageSource into bundle files and a catalogue, and writes a
// package (resources/ and streaming/) or a remote root from them.
//
// A bundle file is named by its stem, the MD5 of the file in lowercase hex (code bundles: see
// pack/code_bundle.h), followed by the bundle extension (text of id 2). Encrypted bundles are
// the XXTEA ciphertext of the bundle archive under the main key. The catalogue file (name: text
// of id 8) lists the codes under the base group's name (id 18) and the groups in order.
//
// Package layout: resources/ holds the constant-string resource and the key candidate;
// streaming/ holds the catalogue, its signature and the files of the code bundles and of every
// group that ships in the package. Remote root layout: the catalogue, its signature and every
// bundle file, side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/ace_ab_cfg.h"
#include "pack/build_settings.h"
#include "pack/package_source.h"

namespace qm::pack {

struct BuiltBundle {
  std::string name;
  std::string group;
  std::string fileName;  // stem + bundle extension
  bool inPackage = true;
  std::vector<std::uint8_t> bytes;
};

struct BuiltPackage {
  QuillmereMain::AceHotFix::AceAbCfg catalogue;
  std::vector<BuiltBundle> bundles;
};

// Lowercase hex MD5 of `bytes`.
std::string Md5Hex(const std::vector<std::uint8_t>& bytes);
// The settings' text of a positive constant-string id; throws when the settings lack it.
std::string SettingsText(const BuildSettings& settings, int id);

// Builds every bundle file and the catalogue. Throws std::invalid_argument for a bundle name
// used twice, an empty name, a resource bundle name with capitals, a base group that does not
// ship, or a bundle without assets.
BuiltPackage BuildPackage(const BuildSettings& settings, const PackageSource& source);

// Called after each bundle file has been written, with the bundle and the file's path.
using BundleWritten =
    std::function<void(const BuiltBundle& bundle, const std::filesystem::path& file)>;

// Writes `catalogue` as the catalogue file of `dir`, and beside it, ahead of it, its signature
// under the settings' module-signing key (text of id 113); settings that name no private key
// write no signature.
void WriteCatalogueFile(const BuildSettings& settings,
                        const QuillmereMain::AceHotFix::AceAbCfg& catalogue,
                        const std::filesystem::path& dir);
// The same for a catalogue file's text as it is (tests sign hand-made and broken ones).
void WriteCatalogueFile(const BuildSettings& settings, std::string_view fileText,
                        const std::filesystem::path& dir);
// Writes resources/ and streaming/ under `packageDir`.
void WritePackage(const BuildSettings& settings, const BuiltPackage& built,
                  const std::filesystem::path& packageDir, const BundleWritten& onBundle = {});
// Writes the catalogue and every bundle file into `rootDir`.
void WriteRemoteRoot(const BuildSettings& settings, const BuiltPackage& built,
                     const std::filesystem::path& rootDir, const BundleWritten& onBundle = {});

}  // namespace qm::pack
