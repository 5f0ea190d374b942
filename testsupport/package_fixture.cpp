/*
 * Turns short texts into package sources and builds them with the pack routines. The free
 * functions nest: bytes go into assets, assets into bundles, and bundles join the code entries in
 * the base source. PackageFixture builds such a source with its own settings and writes the result
 * as the package or into a given directory, while playerSettings() points a player at the same
 * temporary folders.
 */
#include "testsupport/package_fixture.h"

namespace qmtest {

// One byte per char with no terminator, so an empty text gives an empty vector.
std::vector<std::uint8_t> BytesOf(const std::string& text) {
  return {text.begin(), text.end()};
}

qm::pack::AssetSource TextAssetSource(const std::string& name, const std::string& text) {
  return {name, "TextAsset", BytesOf(text)};
}

qm::pack::BundleSource TextBundle(const std::string& name,
                                  const std::vector<std::pair<std::string, std::string>>& assets,
                                  std::vector<std::string> parents, bool encrypted) {
  qm::pack::BundleSource bundle;
  bundle.name = name;
  bundle.encrypted = encrypted;
  bundle.parents = std::move(parents);
  for (const auto& [asset, text] : assets) bundle.assets.push_back(TextAssetSource(asset, text));
  return bundle;
}

qm::pack::PackageSource BaseSetSource(std::int32_t hotVersion) {
  // Names are looked up in the default settings, the same ones PackageFixture builds with, so a
  // change to those defaults reaches both.
  auto settings = qm::pack::BuildSettings::Default();
  qm::pack::PackageSource source;
  source.hotVersion = hotVersion;
  source.platform = "LinuxPlayer";
  source.platformCode = 7;
  qm::pack::CodeSource meta;
  meta.name = qm::pack::SettingsText(settings, 10);
  meta.assets.push_back(TextAssetSource("meta.bytes", "metadata"));
  qm::pack::CodeSource core;
  core.name = qm::pack::SettingsText(settings, 11);
  core.module = BytesOf("module");
  // The two entries differ in kind: `meta` carries an asset and no module, `core` a module and no
  // assets.
  source.codes = {meta, core};
  qm::pack::GroupSource base;
  base.name = qm::pack::SettingsText(settings, 18);
  base.bundles.push_back(
      TextBundle("resources_shaders", {{"shadervariants", "variants"}}, {}, true));
  base.bundles.push_back(TextBundle("resources_fonts", {{"Main", "font bytes"}}));
  source.groups.push_back(base);
  return source;
}

// Only the data folder is created here; the package folder and the two hot-fix directories are
// not.
PackageFixture::PackageFixture() : settings_(qm::pack::BuildSettings::Default()) {
  std::filesystem::create_directories(dataDir());
}

// Shares its parent with lastDir(); only the final component differs.
std::filesystem::path PackageFixture::curDir() const {
  return dataDir() / qm::pack::SettingsText(settings_, 5) / qm::pack::SettingsText(settings_, 7);
}

std::filesystem::path PackageFixture::lastDir() const {
  return dataDir() / qm::pack::SettingsText(settings_, 5) / qm::pack::SettingsText(settings_, 9);
}

qm::pack::BuiltPackage PackageFixture::WritePackage(const qm::pack::PackageSource& source) {
  auto built = qm::pack::BuildPackage(settings_, source);
  // The qualification matters: a bare WritePackage would find this member function instead of the
  // pack routine.
  qm::pack::WritePackage(settings_, built, packageDir());
  return built;
}

qm::pack::BuiltPackage PackageFixture::WriteDirectory(const qm::pack::PackageSource& source,
                                                      const std::filesystem::path& dir) {
  auto built = qm::pack::BuildPackage(settings_, source);
  qm::pack::WriteRemoteRoot(settings_, built, dir);
  return built;
}

engine::PlayerSettings PackageFixture::playerSettings() const {
  return {.packagePath = packageDir(), .persistentDataPath = dataDir()};
}

}  // namespace qmtest
