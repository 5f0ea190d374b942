// What a package is built from, held in memory: the code bundles, the groups of resource
// bundles with their assets, and the catalogue's version fields. A project folder is read into
// this form (pack/project.h); test fixtures build it directly.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qm::pack {

struct AssetSource {
  std::string name;  // the asset name inside its bundle
  std::string type;  // the bundle manifest's type name, "TextAsset" for plain files
  std::vector<std::uint8_t> bytes;
};

struct BundleSource {
  std::string name;  // the registry name, by the asset-name grammar (lower case)
  bool encrypted = false;
  std::vector<std::string> parents;
  std::vector<AssetSource> assets;
};

struct GroupSource {
  std::string name;
  // Whether the group's bundle files ship in the package; the others live only at the remote
  // root (the base group must ship).
  bool inPackage = true;
  std::vector<BundleSource> bundles;
};

// A code bundle: a plain outer bundle whose one text asset is the encrypted inner bundle.
struct CodeSource {
  std::string name;
  std::vector<AssetSource> assets;                  // assets of the inner bundle
  std::optional<std::vector<std::uint8_t>> module;  // the game module, as the module asset
  std::vector<std::string> parents;
};

struct PackageSource {
  std::int32_t hotVersion = 0;
  std::string platform;
  std::int32_t platformCode = 0;
  std::vector<CodeSource> codes;
  std::vector<GroupSource> groups;
  // Installed hot-fix versions below it must take this one before play; 0 forces nobody.
  std::int32_t minVersion = 0;
};

}  // namespace qm::pack
