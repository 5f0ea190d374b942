// BundleBuilder: writes an asset bundle (the archive with its manifest) into memory, for the
// package build and tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace engine {

// Writes a bundle: assets with their type names, in the order added.
class BundleBuilder {
 public:
  // Throws std::invalid_argument for an empty name, the manifest's name, or a second asset of
  // the same name.
  void Add(const std::string& assetName, const std::string& type, std::vector<std::uint8_t> bytes);
  void AddText(const std::string& assetName, std::vector<std::uint8_t> bytes) {
    Add(assetName, "TextAsset", std::move(bytes));
  }
  std::vector<std::uint8_t> Build() const;

 private:
  struct Item {
    std::string name;
    std::string type;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Item> items_;
};

}  // namespace engine
