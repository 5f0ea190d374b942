// Whole files seen as memory: a read-only mapping of an existing file, and a writable mapping of
// a new file of a fixed size that becomes visible under its final name only once committed.
//
// Mappings keep large files out of the heap: their pages belong to the page cache, which the
// kernel reads in on demand and writes back (and drops) under memory pressure. An empty file maps
// to an empty span. Errors throw std::system_error naming the file. Any thread; one object is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "engine/file_backend.h"

namespace engine {

class MappedFile {
 public:
  // Maps `path` read-only through the reading file back end (engine/file_backend.h); throws
  // std::system_error when it cannot be opened or mapped.
  explicit MappedFile(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::span<const std::uint8_t> bytes() const { return mapping_->bytes(); }

 private:
  std::unique_ptr<FileMapping> mapping_;
};

// The POSIX mapping that FileBackend::Map gives unless a back end replaces it.
std::unique_ptr<FileMapping> MapPosixFile(const std::filesystem::path& path);

// A file of `size` bytes created as a temporary file beside `destination` (a name that
// IsTransferTemporary recognises, so a start after a crash removes it), mapped for writing.
// Commit flushes it to disk and renames it over `destination`; without a commit the destructor
// removes it, so a failure never leaves a half file under the final name.
class MappedOutputFile {
 public:
  MappedOutputFile(const std::filesystem::path& destination, std::uint64_t size);
  ~MappedOutputFile();
  MappedOutputFile(const MappedOutputFile&) = delete;
  MappedOutputFile& operator=(const MappedOutputFile&) = delete;

  std::span<std::uint8_t> bytes() { return {data_, size_}; }
  // Syncs the content, renames it into place and syncs the directory; throws std::system_error.
  void Commit();

 private:
  [[noreturn]] void Abandon(int error, const char* what);
  void Unmap();

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool committed_ = false;
};

}  // namespace engine
