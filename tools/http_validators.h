// The validators `quillmere serve` gives a file and the conditional-request rules it answers by:
// a strong entity tag made of the file's size and modification time (as nginx makes its own),
// its Last-Modified date, whether If-None-Match / If-Modified-Since make an answer a 304, and
// whether If-Range lets a byte range stand or asks for the whole file.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace qm::tools {

struct FileValidators {
  std::string entityTag;     // "\"<size hex>-<mtime ns hex>\"", strong
  std::string lastModified;  // IMF-fixdate, e.g. "Sun, 06 Nov 1994 08:49:37 GMT"
  std::time_t modifiedSeconds = 0;
};

// The validators of the regular file `file`; throws std::filesystem::filesystem_error.
FileValidators ValidatorsOf(const std::filesystem::path& file);

// "Sun, 06 Nov 1994 08:49:37 GMT" for `seconds` since the epoch.
std::string HttpDate(std::time_t seconds);
// The seconds an IMF-fixdate names, or nothing for any other text.
std::optional<std::time_t> ParseHttpDate(const std::string& text);

// Whether a GET with these request headers (empty when absent) is answered 304. If-None-Match
// (a list of tags, or "*") decides alone when present, by weak comparison; otherwise
// If-Modified-Since holds when the file is not newer than the date.
bool IsNotModified(const FileValidators& validators, const std::string& ifNoneMatch,
                   const std::string& ifModifiedSince);

// Whether a Range may be served under this If-Range value (empty: no If-Range): only a strong
// tag equal to ours or our exact Last-Modified date lets it stand.
bool RangeMayStand(const FileValidators& validators, const std::string& ifRange);

}  // namespace qm::tools
