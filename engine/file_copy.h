// FileCopy: copies one local file into another a piece at a time, in the kernel where it can
// (copy_file_range), so a transfer thread can interleave large package copies with its network
// transfers and publish progress after each piece.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace engine {

class FileCopy {
 public:
  // Opens `source` for reading and creates (truncates) `target`. On failure ok() is false and
  // error() says which side failed; `sourceMissing()` tells a missing source from a write side.
  FileCopy(const std::filesystem::path& source, const std::filesystem::path& target);
  ~FileCopy();
  FileCopy(const FileCopy&) = delete;
  FileCopy& operator=(const FileCopy&) = delete;

  bool ok() const { return error_.empty(); }
  bool sourceFailed() const { return source_failed_; }
  const std::string& error() const { return error_; }
  bool finished() const { return finished_; }

  // Copies up to `maxBytes`; answers the bytes copied (0 once finished or after an error).
  std::uint64_t Step(std::uint64_t maxBytes);
  // Closes both files; false (with error()) when the target could not be written out.
  bool Close();

 private:
  std::uint64_t ReadWrite(std::uint64_t maxBytes);

  int source_ = -1;
  int target_ = -1;
  std::filesystem::path target_path_;
  bool kernel_copy_ = true;
  bool finished_ = false;
  bool source_failed_ = false;
  std::string error_;
};

// The local path of a "file:///..." location (percent-decoded), or empty for any other form.
std::filesystem::path LocalPathOfFileUrl(const std::string& url);

}  // namespace engine
