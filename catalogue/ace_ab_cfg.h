// The bundle catalogue records: AceAbCfg (one hot-fix version's catalogue), AceAbGroup (a named
// group of resource bundles) and AceAbInfo (one bundle's entry), as read from a catalogue file.
//
// A catalogue file is Base64 text (white space ignored, a leading byte-order mark skipped) of the
// UTF-8 JSON object
//   {"hotVersion": 3, "platform": "...", "platformCode": 0, "size": 0,
//    "codes": [entry...], "groups": [{"name": "base", "reses": [entry...]}...]}
// with entries {"e": 1, "name": "...", "md5": "...", "size": 123, "parents": ["..."],
// "xxh128": "...", "sha256": "..."} (the digest members are optional and written after the
// others, each only when known, so a catalogue without them keeps its exact text), and an optional
// "minVersion" member after "groups", likewise written only when set. Absent
// members keep their defaults (0, empty text, empty list); members the records do not declare
// are ignored; a list given as null reads as an empty list.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base64.h"
#include "engine/content_digest.h"

namespace QuillmereMain::AceHotFix {

// A catalogue file that does not decode: bad Base64, not JSON, a member of the wrong JSON type,
// an entry whose md5 is not a plain file stem, a negative size, or sizes whose sum leaves the
// 64-bit range. Validate raises it too, for a bundle named twice.
class CatalogueError : public qm::FormatError {
 public:
  using qm::FormatError::FormatError;
};

class AceAbInfo {
 public:
  std::int32_t e = 0;  // exactly 1: the bundle file is XXTEA-encrypted under the main key
  std::string name;
  std::string md5;  // the stem of the bundle's file name
  std::int64_t size = 0;
  std::vector<std::string> parents;
  // XXH3-128 of the file's bytes, 32 lowercase hex digits (what `xxh128sum` prints): a quick
  // check against damage, never a proof, since a file of the same size and XXH3-128 is easy to
  // make. Empty in catalogues written before digests.
  std::string xxh128;
  // SHA-256 of the file's bytes, 64 lowercase hex digits (what `sha256sum` prints): the proof a
  // signed catalogue gives of each file. Empty in catalogues written before it, whose files
  // are checked by their XXH3-128 or by size alone, and which are refused where signatures are
  // required.
  std::string sha256;
};

class AceAbGroup {
 public:
  std::string name;
  std::vector<AceAbInfo> reses;
};

class AceAbCfg {
 public:
  std::int32_t hotVersion = 0;
  std::string platform;
  std::int32_t platformCode = 0;
  std::int64_t size = 0;
  std::vector<AceAbInfo> codes;
  std::vector<AceAbGroup> groups;
  // A player whose installed hot-fix version is below this one must take this catalogue before it
  // plays (a forced update); 0 forces nobody. Older players ignore the member.
  std::int32_t minVersion = 0;

  // Reads the catalogue file at `path`: nothing for a document holding no value or JSON null.
  // Throws std::filesystem::filesystem_error when the file is missing or unreadable, and
  // CatalogueError when it does not decode.
  // A large catalogue is decoded on up to `threads` threads (0: as many as pay; 1: the calling
  // thread alone), with the same records and errors whatever the count.
  static std::optional<AceAbCfg> Load(const std::filesystem::path& path, unsigned threads = 0);
  // The same for the file's text.
  static std::optional<AceAbCfg> Parse(std::string_view fileText, unsigned threads = 0);

  // Throws CatalogueError when a bundle name occurs twice across codes and groups, and, where
  // catalogue signatures are required (CatalogueSignatureRequired), when an entry lacks its
  // SHA-256: a signature vouches for a file only through it. Load leaves that to the registry
  // build; a catalogue about to be adopted (fetched from a server, or read at start) is checked
  // first, so that it never replaces a working one.
  void Validate() const;

  // The first entry of `codes`, else of the groups in order, named exactly `abName`; or nullptr.
  const AceAbInfo* FindAb(const std::string& abName) const;

  // The catalogue as JSON text, members in declaration order, without indentation.
  std::string ToJsonText() const;
  // The catalogue file's text for this catalogue (the package build writes it).
  std::string ToFileText() const;
};

// `total` plus a bundle size, held at the 64-bit limits instead of wrapping. A loaded catalogue's
// sizes never sum past them, but a selection may count an entry more than once (a group named
// twice) or come from a caller's own entries.
inline std::int64_t AddSizes(std::int64_t total, std::int64_t size) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(total, size, &sum)) {
    return size < 0 ? std::numeric_limits<std::int64_t>::min()
                    : std::numeric_limits<std::int64_t>::max();
  }
  return sum;
}

// Whether `stem` may name a file inside a directory: not empty, not "." or "..", no separator
// and no NUL character.
bool IsPlainFileStem(std::string_view stem);

// Whether `digest` may be an entry's xxh128 member (`digits` 32) or sha256 member (64): empty, or
// that many lowercase hexadecimal digits.
bool IsDigestText(std::string_view digest, std::size_t digits = 32);

// What the file of `entry` must be: its size (0, unknown, or a negative one bounds nothing) and
// its digests.
engine::ContentExpectation ExpectedFile(const AceAbInfo& entry);

}  // namespace QuillmereMain::AceHotFix
