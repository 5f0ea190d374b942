// PatchIndex: the delta patches a remote root offers, read from the index file that lies beside
// its catalogue (file name: text of constant-string id 112). The catalogue itself does not know
// about patches, so a player without this code, or a root without an index, works as before.
//
// The file is UTF-8 JSON:
//   {"hotVersion": 2,
//    "patches": [{"from": OLD_STEM, "to": NEW_STEM, "file": "OLD_STEM-NEW_STEM.zst",
//                 "size": 1234, "sha256": "64 hex digits", "e": 1}]}
// `from` and `to` are bundle file stems (catalogue `md5`s), `file` the patch's file name at the
// remote root, `size` and `sha256` its size and digest. `e` 1 means the patch was made between
// the XXTEA plaintexts of encrypted bundle files; otherwise between the files themselves. The
// patch is a zstd patch-from frame (engine/delta_patch.h). Members the reader does not know are
// ignored, so later writers may add some.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/base64.h"

namespace QuillmereMain::AceHotFix {

// An index file that does not decode: not JSON, a member of the wrong type, a stem or file name
// that is not a plain file name, a negative size, a version or kind past 32 bits, or a digest
// that is not 64 hex digits.
class PatchIndexError : public qm::FormatError {
 public:
  using qm::FormatError::FormatError;
};

class PatchIndex {
 public:
  struct Entry {
    std::string from;
    std::string to;
    std::string file;
    std::int64_t size = 0;
    std::string sha256;
    std::int32_t e = 0;

    bool betweenPlaintexts() const { return e == 1; }
  };

  std::int32_t hotVersion = 0;
  std::vector<Entry> patches;

  // Throws PatchIndexError.
  static PatchIndex Parse(std::string_view text);
  // Nothing when no file is at `path`; throws PatchIndexError when it does not decode and
  // std::filesystem::filesystem_error when it cannot be read.
  static std::optional<PatchIndex> Load(const std::filesystem::path& path);

  // The patch from stem `from` to stem `to`, or nullptr.
  const Entry* Find(std::string_view from, std::string_view to) const;
  // The file's text: one patch a line, in list order.
  std::string ToFileText() const;
};

// The constant-string id whose text names the index file.
inline constexpr std::int32_t kPatchIndexNameId = 112;

}  // namespace QuillmereMain::AceHotFix
