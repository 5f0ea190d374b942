// ContentDigest: the 128-bit content digest of bundle files (XXH3-128), computed piece by piece
// while the bytes stream to disk, and the check of a finished file against what its catalogue
// entry expects. The digest guards against damage (truncated, torn or flipped bytes), not
// against tampering: the catalogue's signature covers the digests it lists.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace engine {

class ContentDigest {
 public:
  ContentDigest();
  ~ContentDigest();
  ContentDigest(const ContentDigest& other);
  ContentDigest& operator=(const ContentDigest& other);

  void Update(std::span<const std::uint8_t> bytes);
  // The digest of every byte so far: 32 lowercase hexadecimal digits.
  std::string HexText() const;

  static std::string Of(std::span<const std::uint8_t> bytes);
  // The digest of a whole file, read in pieces; throws std::filesystem::filesystem_error.
  static std::string OfFile(const std::string& path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One file as a check sees it, from a single open: whether it is a regular file, its size and
// modification time (of the open file, so all of it is one file's even while another replaces it
// by rename), and the digest of its bytes when asked for.
struct FileContent {
  bool regular = false;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified{};
  std::string digest;  // empty unless it was asked for
};

// Opens `path` once: nothing when no file is there; a regular file's bytes are read and hashed
// only when `digestIf(size)` answers true. Never blocks on a FIFO or a device. Throws
// std::filesystem::filesystem_error when the file cannot be opened or read. Any thread.
std::optional<FileContent> ReadFileContent(const std::string& path,
                                           const std::function<bool(std::uint64_t size)>& digestIf);

// What a finished file must be: its size, and its digest when one is known.
struct ContentExpectation {
  std::optional<std::uint64_t> size;
  std::string digest;  // empty: checked by size only

  bool empty() const { return !size && digest.empty(); }
  // Why a file of `size` bytes with `digest` is not the expected one, naming `file`; empty when
  // it is.
  std::string Mismatch(const std::string& file, std::uint64_t size,
                       const std::string& digest) const;
};

}  // namespace engine
