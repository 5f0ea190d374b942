// ContentDigest: the digests of a file's bytes, computed piece by piece while they stream to disk,
// and the check of a finished file against what its catalogue entry expects. SHA-256 is the
// proof: a signed catalogue's SHA-256 of a file vouches for its bytes. XXH3-128 is only a quick
// check against damage (truncated, torn or flipped bytes): anyone can make another file of the
// same size and the same XXH3-128, so it proves nothing about where the bytes came from.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace engine {

// Which digests a ContentDigest takes.
struct DigestKinds {
  bool xxh128 = true;
  bool sha256 = false;
};

class ContentDigest {
 public:
  explicit ContentDigest(DigestKinds kinds = {});
  ~ContentDigest();
  ContentDigest(const ContentDigest& other);
  ContentDigest& operator=(const ContentDigest& other);

  void Update(std::span<const std::uint8_t> bytes);
  // The XXH3-128 of every byte so far: 32 lowercase hexadecimal digits (empty when not taken).
  std::string HexText() const;
  // The SHA-256 of every byte so far: 64 lowercase hexadecimal digits (empty when not taken).
  std::string Sha256Text() const;

  static std::string Of(std::span<const std::uint8_t> bytes);
  // The digest of a whole file, read in pieces; throws std::filesystem::filesystem_error.
  static std::string OfFile(const std::string& path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One file as a check sees it, from a single open: whether it is a regular file, its size and
// modification time (of the open file, so all of it is one file's even while another replaces it
// by rename), and the digests of its bytes that were asked for.
struct FileContent {
  bool regular = false;
  std::uint64_t size = 0;
  std::filesystem::file_time_type modified{};
  std::string digest;  // XXH3-128; empty unless it was asked for
  std::string sha256;  // empty unless it was asked for
};

// Opens `path` once: nothing when no file is there; a regular file's bytes are read and hashed
// with the digests `digestIf(size)` answers (none: not read). Never blocks on a FIFO or a
// device. Throws std::filesystem::filesystem_error when the file cannot be opened or read. Any
// thread.
std::optional<FileContent> ReadFileContent(
    const std::string& path, const std::function<DigestKinds(std::uint64_t size)>& digestIf);

// What a finished file must be: its size, and its digests when they are known.
struct ContentExpectation {
  std::optional<std::uint64_t> size;
  std::string digest;  // XXH3-128; empty: not known
  std::string sha256;  // empty: not known

  bool empty() const { return !size && digest.empty() && sha256.empty(); }
  // The digests a check takes: the SHA-256 where it is known, which makes the quick XXH3-128
  // check redundant; the XXH3-128 otherwise; none for a file checked by size only.
  DigestKinds kinds() const {
    return {.xxh128 = sha256.empty() && !digest.empty(), .sha256 = !sha256.empty()};
  }
  // Why a file of `size` bytes with the digests `xxh128` and `sha256` (those of kinds()) is not
  // the expected one, naming `file`; empty when it is.
  std::string Mismatch(const std::string& file, std::uint64_t size, const std::string& xxh128,
                       const std::string& sha256) const;
  // The same for the bytes a ContentDigest took.
  std::string Mismatch(const std::string& file, std::uint64_t size,
                       const ContentDigest& digest) const {
    return Mismatch(file, size, digest.HexText(), digest.Sha256Text());
  }
};

}  // namespace engine
