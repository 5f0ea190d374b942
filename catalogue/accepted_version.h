// AcceptedVersion: the highest hot-fix version a client has accepted from a remote root, and the
// SHA-256 digest of that version's catalogue, kept durably in the data directory. It is the floor
// that stops a replayed or stale root from taking the client back: an envelope of a lower
// version, or of the same version naming another catalogue, is refused.
//
// The record is a small JSON file {"hotVersion": 3, "catalogueSha256": "..."} written through a
// temporary file and a rename. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "catalogue/catalogue_envelope.h"

namespace QuillmereMain::AceHotFix {

struct AcceptedVersion {
  std::int32_t hotVersion = 0;
  std::string catalogueSha256;

  // The record at `file`; nothing when there is none. A record that does not decode counts as
  // none (a power cut cannot leave one: it is renamed into place whole) and is said in the log.
  static std::optional<AcceptedVersion> Load(const std::filesystem::path& file);
  // Writes the record durably; throws engine::FileWriteError.
  void Save(const std::filesystem::path& file) const;

  // Empty when `envelope` may be adopted over this floor; otherwise why not, naming `root` and
  // both versions.
  std::string Refusal(const CatalogueEnvelope& envelope, const std::string& root) const;
};

}  // namespace QuillmereMain::AceHotFix
