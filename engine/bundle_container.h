// The bundle container back end: a table of the few operations that AssetBundle needs from an
// archive format, and the one implementation we ship (ZIP through libzip,
// engine/bundle_container_zip.cpp). An engine that stores bundles differently replaces that
// file. A container is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace engine {

class BundleContainer {
 public:
  virtual ~BundleContainer() = default;
  // The bytes of the entry named `name`, or nothing when the archive has no such entry.
  // Throws std::runtime_error when the entry is there but cannot be read.
  virtual std::optional<std::vector<std::uint8_t>> Read(const std::string& name) = 0;

  // Opens an archive file, read lazily; nothing (with `error` set) when it is not one.
  static std::unique_ptr<BundleContainer> OpenFile(const std::filesystem::path& file,
                                                   std::string& error);
  // Opens an archive held in memory; the container keeps the bytes.
  static std::unique_ptr<BundleContainer> OpenBytes(std::vector<std::uint8_t> bytes,
                                                    std::string& error);
};

// Writes an archive of named entries into memory, entries in the order given.
class BundleArchiveWriter {
 public:
  BundleArchiveWriter();
  ~BundleArchiveWriter();
  BundleArchiveWriter(const BundleArchiveWriter&) = delete;
  BundleArchiveWriter& operator=(const BundleArchiveWriter&) = delete;

  // Throws std::invalid_argument for a second entry of the same name.
  void Add(const std::string& name, std::vector<std::uint8_t> bytes);
  // The archive's bytes; throws std::runtime_error when the back end fails.
  std::vector<std::uint8_t> Finish();

 private:
  struct Entry {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Entry> entries_;
};

}  // namespace engine
