// FileCopy: copies one local file into a SafeFileWriter a piece at a time, so a transfer thread
// can interleave large package copies with its network transfers, publish progress after each
// piece, and know the copy's size and digest when it ends without reading it a second time.
// Where the file system can, the copy is a copy-on-write clone that takes no space, and the
// pieces are then read back from the clone, so its size and digest are still those of what lands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/safe_write.h"

namespace engine {

class FileCopy {
 public:
  // Opens `source` for reading and starts `writer`'s temporary file. On failure ok() is false
  // and error() says which side failed; sourceFailed() tells a missing source from a write side.
  // A source of more than `limit` bytes fails the copy without copying more than that.
  FileCopy(const std::filesystem::path& source, const std::filesystem::path& destination,
           const std::filesystem::path& temporary, std::shared_ptr<FileBackend> files,
           DigestKinds digests = {}, std::optional<std::uint64_t> limit = {});
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;

  bool ok() const { return error_.empty(); }
  bool sourceFailed() const { return source_failed_; }
  const std::string& error() const { return error_; }
  bool finished() const { return finished_; }
  // Whether the copy is a clone of its source rather than a second set of blocks.
  bool cloned() const { return cloned_; }

  // Copies up to `maxBytes`; answers the bytes copied (0 once finished or after an error).
  std::uint64_t Step(std::uint64_t maxBytes);
  // The writer of the copy, to check and commit once finished; nothing after a failed start.
  std::unique_ptr<SafeFileWriter> TakeWriter() { return std::move(writer_); }

 private:
  std::string TooLarge(const std::filesystem::path& file) const;

  std::unique_ptr<FileReader> reader_;
  std::unique_ptr<SafeFileWriter> writer_;
  std::vector<std::uint8_t> buffer_;
  std::optional<std::uint64_t> limit_;
  std::uint64_t copied_ = 0;
  bool finished_ = false;
  bool cloned_ = false;
  bool source_failed_ = false;
  std::string error_;
};

// The local path of a "file:///..." location (percent-decoded), or empty for any other form.
std::filesystem::path LocalPathOfFileUrl(const std::string& url);

}  // namespace engine
