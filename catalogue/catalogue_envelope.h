// CatalogueEnvelope: the small signed record that lies beside a catalogue (file name: text of
// constant-string id 113) and vouches for it: which game and platform it is for, its hot-fix
// version, the catalogue's and the patch index's sizes and SHA-256 digests, an optional expiry and
// the id of the key that signed it. A client reads the envelope first, bounded by
// kLargestEnvelope, and then fetches only files whose size and digest the envelope names.
//
// The file is UTF-8 text, one field a line, in exactly this order and form:
//   quillmere catalogue envelope 1
//   game GAME_ID
//   platform PLATFORM
//   version HOT_FIX_VERSION
//   catalogue SIZE SHA256
//   patches SIZE SHA256          (or: patches none)
//   expires UNIX_SECONDS         (or: expires never)
//   key KEY_ID
//   signature ED25519_SIGNATURE  (128 lowercase hex digits)
// Numbers are decimal without leading zeros (only the version may carry a minus sign), digests
// lowercase hex; a game id or platform is
// printable ASCII without spaces, possibly empty. The signature is Ed25519 over kEnvelopeContext
// followed by every line before the signature line, so a record has one encoding only and the
// reader refuses any other spelling of it. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base64.h"

namespace QuillmereMain::AceHotFix {

// An envelope file that does not decode: any departure from the form above.
class EnvelopeError : public qm::FormatError {
 public:
  using qm::FormatError::FormatError;
};

// What an envelope signature is made over before the record's lines: a text of our own, so that no
// signature made for another purpose with the same key is ever taken for an envelope's.
inline constexpr std::string_view kEnvelopeContext = "quillmere catalogue envelope signature v1\n";
// The largest envelope file a client reads; a real one is about 400 bytes.
inline constexpr std::size_t kLargestEnvelope = 4096;

// A file the envelope vouches for.
struct EnvelopedFile {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lowercase hex digits

  bool operator==(const EnvelopedFile&) const = default;
};

struct CatalogueEnvelope {
  std::string gameId;
  std::string platform;
  std::int32_t hotVersion = 0;
  EnvelopedFile catalogue;
  std::optional<EnvelopedFile> patchIndex;
  std::optional<std::int64_t> expires;  // seconds since the Unix epoch
  std::string keyId;                    // qm::KeyIdOf of the signing public key
  std::vector<std::uint8_t> signature;  // 64 bytes

  // Throws EnvelopeError.
  static CatalogueEnvelope Parse(std::span<const std::uint8_t> fileBytes);
  // The record's lines before the signature line.
  std::string SignedText() const;
  // What the signature covers: kEnvelopeContext followed by SignedText().
  std::vector<std::uint8_t> SignedMessage() const;
  // The whole file: SignedText() and the signature line.
  std::string FileText() const;
};

// The names a catalogue-like file is also published under, made from its digest so that the file
// under it never changes: "res_cfg.txt" with digest D becomes "res_cfg.D.txt".
std::string DigestFileName(std::string_view fileName, std::string_view sha256);

}  // namespace QuillmereMain::AceHotFix
