// The bundle container back end: a table of the few operations that AssetBundle needs from an
// archive format, and the one implementation we ship (ZIP through libzip,
// engine/drivers/bundle_container_zip.cpp). An engine that stores bundles differently replaces that
// file. A container is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

// An archive that cannot be opened, or an entry of it that cannot be read or written.
class BundleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BundleContainer {
 public:
  virtual ~BundleContainer() = default;
  // The bytes of the entry named `name`, or nothing when the archive has no such entry.
  // Throws BundleError when the entry is there but cannot be read.
  virtual std::optional<std::vector<std::uint8_t>> Read(const std::string& name) = 0;
  // Hands the bytes of the entry named `name` to `piece` in order, a piece at a time, for a
  // reader that need not hold them whole; false when the archive has no such entry. Throws
  // BundleError when the entry cannot be read, also after some pieces went out (a damaged
  // entry shows only at its end), so a reader keeps nothing of a read that threw.
  virtual bool ReadInPieces(const std::string& name,
                            const std::function<void(std::span<const std::uint8_t>)>& piece) = 0;

  // Opens an archive file, read lazily. Throws BundleError when the file is missing or is not an
  // archive.
  static std::unique_ptr<BundleContainer> OpenFile(const std::filesystem::path& file);
  // Opens an archive held in memory; the container keeps the bytes. Throws BundleError when the
  // bytes are not an archive.
  static std::unique_ptr<BundleContainer> OpenBytes(std::vector<std::uint8_t> bytes);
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
  // The archive's bytes; throws BundleError when the back end fails.
  std::vector<std::uint8_t> Finish();

 private:
  struct Entry {
    std::string name;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Entry> entries_;
};

}  // namespace engine
