// ContentDigest: the 128-bit content digest of bundle files (XXH3-128), computed piece by piece
// while the bytes stream to disk, and the check of a finished file against what its catalogue
// entry expects. The digest guards against damage (truncated, torn or flipped bytes), not
// against tampering: the catalogue's signature covers the digests it lists.
#pragma once

#include <cstdint>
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
