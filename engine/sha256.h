// Sha256Digest: the SHA-256 digest of bytes, the proof that a fetched file is the one a signed
// record names. Stateless; any thread. Sha256: the same digest of bytes that arrive a piece at a
// time (a transfer checks it while the body streams); one object per digest, used by one thread
// at a time. Both stand on OpenSSL's EVP interface, which picks the processor's SHA instructions.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace engine {

// OpenSSL could not compute a digest (no memory, or a provider that refuses SHA-256).
class DigestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The 32-byte digest of `bytes`; throws DigestError when OpenSSL fails.
std::array<std::uint8_t, 32> Sha256Digest(std::span<const std::uint8_t> bytes);
// The same digest as 64 lowercase hexadecimal digits.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);

class Sha256 {
 public:
  // Throws DigestError when OpenSSL fails, as do the other calls.
  Sha256();
  ~Sha256();
  // A copy goes on from the same bytes.
  Sha256(const Sha256& other);
  Sha256& operator=(const Sha256& other);

  void Update(std::span<const std::uint8_t> piece);
  // The digest of every piece so far; the object takes no more pieces afterwards.
  std::array<std::uint8_t, 32> Finish();
  // The digest of every piece so far as 64 lowercase hexadecimal digits; the object goes on.
  std::string HexText() const;

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace engine
