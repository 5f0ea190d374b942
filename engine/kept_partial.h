// Kept partial downloads: the bytes of an unfinished network download that a later start (or a
// later transfer of the same file in this one) continues with a range request instead of fetching
// the file whole again.
//
// Such a download writes under a fixed name beside its destination (KeptPartialPath) and, once
// it has kept kKeptPartialRecordBytes of an answer that names a strong validator and accepts
// ranges (or as it breaks or is aborted before), a small record beside it (KeptPartialRecordPath)
// says what the bytes are the start of: the URL, the file's size and SHA-256 (from a signed
// catalogue) and the validator. The record is written whole under a temporary name and renamed
// into place, and removed before the bytes it describes change, so a kill leaves either no record
// or one that describes the bytes there. The record only chooses where to resume: the whole file
// is still checked against the size and SHA-256 of the request that continues it, so a damaged,
// forged or stale prefix costs a fetch, never a bad file. Both names are transfer temporaries
// (IsTransferTemporary): nothing takes them for finished files.
//
// A kept partial is continued only by a request for the same URL that expects the same size and
// SHA-256; anything else removes it and its record, with one warning where a record was there but
// could not be read or was for another file. Any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "engine/content_digest.h"
#include "engine/file_backend.h"

namespace engine {

// A transfer writes its record once it has kept this many bytes: a kill before costs at most
// that much to fetch again, and a file no larger never pays for writing one.
constexpr std::uint64_t kKeptPartialRecordBytes = 1u << 20;

// What a kept partial download is the start of.
struct KeptPartialRecord {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;     // 64 lowercase hexadecimal digits
  std::string validator;  // a strong ETag, else a Last-Modified date, as the server sent it
};

std::filesystem::path KeptPartialPath(const std::filesystem::path& destination);
std::filesystem::path KeptPartialRecordPath(const std::filesystem::path& destination);

// The file name whose kept partial or record `fileName` is; nothing for any other name.
std::optional<std::string> KeptPartialOwner(const std::string& fileName);

// Whether a transfer into `destination` from `url` expecting `expected` may keep its partial file
// across starts: a network URL and a file whose size and SHA-256 are known.
bool MayKeepPartial(const std::string& url, const ContentExpectation& expected);

// Whether `validator` may guard a range for a kept partial: printable text on one line, as it goes
// into a request header.
bool IsKeptPartialValidator(const std::string& validator);

// Replaces the record of `destination`'s kept partial in one rename (not synced: a record lost
// to a power cut only costs the download again); throws FileWriteError.
void WriteKeptPartialRecord(const std::filesystem::path& destination,
                            const KeptPartialRecord& record,
                            const std::shared_ptr<FileBackend>& files);
// The record of `destination`'s kept partial; nothing when there is none or it does not read as
// one (too long, not the format, a field missing or out of its form).
std::optional<KeptPartialRecord> ReadKeptPartialRecord(const std::filesystem::path& destination);
// Removes `destination`'s kept partial and its record, where they are.
void RemoveKeptPartial(const std::filesystem::path& destination, FileBackend& files);

// What a transfer continues of a kept partial: its bytes and the validator that guards the range.
struct KeptPartialStart {
  std::uint64_t bytes = 0;
  std::string validator;
};
// The kept partial of `destination` when its record names `url`, `expected`'s size and SHA-256,
// and it holds at least one byte and fewer than the file's; otherwise nothing, and what was kept
// of the destination is removed (with one warning for a record that was there but did not read or
// named another file).
std::optional<KeptPartialStart> ContinuableKeptPartial(const std::filesystem::path& destination,
                                                       const std::string& url,
                                                       const ContentExpectation& expected,
                                                       FileBackend& files);

// Holds the right to write `destination`'s kept partial for as long as the answer is held: one
// transfer of the process at a time, so that two transfers of the same file never write one
// partial. Nothing when another transfer holds it.
std::shared_ptr<void> ClaimKeptPartial(const std::filesystem::path& destination);

// Removes the transfer temporaries that a killed process left in `dir` (directly inside it), but
// keeps each kept partial whose record reads and whose destination is not there yet; a partial
// without a sound record, a record without its partial and the kept partial of a file that has
// landed since are removed (one warning for a record that does not read). Call it before any
// transfer into `dir` runs.
void RemoveTransferLeftovers(const std::filesystem::path& dir);

}  // namespace engine
