// Small packages for tests, built with the same routines as `quillmere pack`: a package source
// holding the complete base set, helpers for assets and bundles, and a fixture that writes a
// package and a data directory into a temporary folder and makes the player for them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "engine/platform.h"
#include "pack/build_settings.h"
#include "pack/package_build.h"
#include "pack/package_source.h"
#include "testsupport/temp_dir.h"

namespace qmtest {

std::vector<std::uint8_t> BytesOf(const std::string& text);
qm::pack::AssetSource TextAssetSource(const std::string& name, const std::string& text);
qm::pack::BundleSource TextBundle(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& assets,
                                  std::vector<std::string> parents = {}, bool encrypted = false);

// The base set with the build settings' names: the code bundles aot_meta_asm (one metadata text)
// and game_core_asm (the module bytes "module"), and the base group with resources_shaders
// (encrypted) and resources_fonts.
qm::pack::PackageSource BaseSetSource(std::int32_t hotVersion = 1);

class PackageFixture {
 public:
  PackageFixture();

  const qm::pack::BuildSettings& settings() const { return settings_; }
  std::filesystem::path packageDir() const { return dir_ / "package"; }
  std::filesystem::path dataDir() const { return dir_ / "data"; }
  // The hot-fix directories as the resource manager names them.
  std::filesystem::path curDir() const;
  std::filesystem::path lastDir() const;
  std::filesystem::path root() const { return dir_.path(); }

  // Builds `source` and writes it as the package.
  qm::pack::BuiltPackage WritePackage(const qm::pack::PackageSource& source);
  // Builds `source` and writes its catalogue and every bundle file into `dir` (a hot-fix
  // directory or a remote root).
  qm::pack::BuiltPackage WriteDirectory(const qm::pack::PackageSource& source,
                                        const std::filesystem::path& dir);

  engine::PlayerSettings playerSettings() const;

 private:
  TempDir dir_;
  qm::pack::BuildSettings settings_;
};

}  // namespace qmtest
