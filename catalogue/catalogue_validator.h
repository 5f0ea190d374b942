// CatalogueValidator: the HTTP validators (ETag, Last-Modified) of the catalogue last fetched
// into the current hot-fix directory, kept so that the next check of the same remote catalogue
// can be a conditional request that an unchanged catalogue answers with one 304 and no body.
//
// The record is a small JSON file beside the catalogue (its name plus ".validator"), so it
// survives restarts and goes with the directory's files (ClearDir). It names the URL it came
// from and the size and MD5 digest of the catalogue file it belongs to: a record whose catalogue
// was replaced, changed or removed no longer matches and is dropped when read. Main thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace QuillmereMain::AceHotFix {

struct CatalogueValidator {
  std::string url;           // the catalogue's remote location
  std::string entityTag;     // the answer's ETag, empty when none
  std::string lastModified;  // the answer's Last-Modified date, empty when none
  std::uint64_t catalogueSize = 0;
  std::string catalogueMd5;  // lower-case hex digest of the catalogue file

  // The record's file beside `catalogue`.
  static std::filesystem::path PathFor(const std::filesystem::path& catalogue);
  // The record kept for `catalogue` when it still describes that very file; otherwise nothing,
  // and a record that no longer matches (or does not decode) is removed.
  static std::optional<CatalogueValidator> Load(const std::filesystem::path& catalogue);
  // Keeps the validators of `url`'s answer for the file now at `catalogue` (through a temporary
  // file and a rename). Without a validator any old record is removed instead. Throws
  // std::filesystem::filesystem_error when the catalogue cannot be read or the record written.
  static void Save(const std::filesystem::path& catalogue, const std::string& url,
                   const std::string& entityTag, const std::string& lastModified);
  // Removes the record of `catalogue`, if any.
  static void Drop(const std::filesystem::path& catalogue);
};

}  // namespace QuillmereMain::AceHotFix
