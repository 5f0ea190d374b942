// Full checks of bundle files against their catalogue entries: the on-demand check a game runs
// (HotFixVerifier), `quillmere verify` and `quillmere inspect --digests`. A file is whole when it
// is a regular file of its entry's size and of its entry's SHA-256; an entry of a catalogue
// packed before SHA-256 digests is checked by its XXH3-128 where it lists one, else by size
// only. A file of the wrong size is never read.
//
// BundleCheckQueue hands the files of one check out one at a time to any number of threads, so
// that the work spreads over a thread pool's items or a tool's own threads alike.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/content_digest.h"

namespace QuillmereMain::AceHotFix {
class AceAbCfg;
}  // namespace QuillmereMain::AceHotFix

namespace QuillmereMain::AceHotFix::internal {

// One file to check and what its catalogue entry says it must be.
struct BundleFileCheck {
  std::string name;  // the bundle's name
  std::string group;
  std::filesystem::path file;
  engine::ContentExpectation expected;  // no size: not checked by size; no digest: size only
};

// Why a file is not whole.
struct BundleDamage {
  enum class Kind { Missing, WrongSize, WrongDigest, Unreadable };

  std::size_t index = 0;  // the file's place in the check's list
  std::string name;
  std::string group;
  std::filesystem::path file;
  Kind kind = Kind::Missing;
  std::uint64_t expectedSize = 0;  // WrongSize
  std::uint64_t size = 0;          // WrongSize and WrongDigest: the file's size
  std::string expectedDigest;      // WrongDigest
  std::string digest;              // WrongDigest: the file's digest
  bool sha256 = false;             // WrongDigest: the digests are SHA-256, not XXH3-128
  std::string error;               // Unreadable: why
  // The file's modification time when it was checked: a repair removes only the file that was
  // found damaged, never one that has landed in its place since.
  std::filesystem::file_time_type modified{};

  // What is wrong, for a person: "missing", "has 1000 bytes where its catalogue says 5000", ...
  std::string Why() const;
};

// "missing", "wrong size", "wrong digest", "unreadable".
const char* ToString(BundleDamage::Kind kind);

// Checks one file; nothing when it is whole. Any thread.
std::optional<BundleDamage> CheckBundleFile(const BundleFileCheck& check);

// Removes the damaged file `file` by its name, and every other name of that same file under the
// same file name in `directories` (a file that the hot-fix directories share by hard link is
// damaged under each name); never writes to the file. The names removed, in order; `error` gets
// the first failure, and then `file` may still be there.
std::vector<std::filesystem::path> RemoveDamagedFile(
    const std::filesystem::path& file, const std::vector<std::filesystem::path>& directories,
    std::error_code& error);

// What a catalogue's entries (codes, then the groups in order, the codes' group named "codes")
// say about their files in `dir`. An entry whose md5 is not a plain file stem gets no file, which
// checks as missing.
std::vector<BundleFileCheck> CatalogueFileChecks(const AceAbCfg& cfg,
                                                 const std::filesystem::path& dir,
                                                 const std::string& bundleExt);

// The files of one check, taken one at a time by any number of threads.
class BundleCheckQueue {
 public:
  explicit BundleCheckQueue(std::vector<BundleFileCheck> files);

  // Checks the next file nobody has taken; false when none is left or the check was cancelled.
  // Any thread.
  bool CheckNext();
  // Files not yet taken are never checked. Any thread.
  void Cancel() { cancelled_ = true; }

  // The damage found since the previous call, in the order it was found. Any thread.
  std::vector<BundleDamage> TakeFound();

  const std::vector<BundleFileCheck>& files() const { return files_; }
  std::size_t checkedFiles() const { return checked_files_; }
  // The catalogue sizes of the files checked so far, and of every file.
  std::uint64_t checkedBytes() const { return checked_bytes_; }
  std::uint64_t totalBytes() const { return total_bytes_; }
  bool finished() const { return checked_files_ == files_.size(); }

 private:
  const std::vector<BundleFileCheck> files_;
  std::uint64_t total_bytes_ = 0;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::size_t> checked_files_{0};
  std::atomic<std::uint64_t> checked_bytes_{0};
  std::atomic<bool> cancelled_{false};
  std::mutex found_mutex_;
  std::vector<BundleDamage> found_;
};

// Checks every file on `threads` threads (at least one, at most one a file) and answers the
// damage in the list's order.
std::vector<BundleDamage> CheckBundleFiles(std::vector<BundleFileCheck> files, int threads);

}  // namespace QuillmereMain::AceHotFix::internal

namespace QuillmereMain::AceHotFix {
// Overloads of game-facing names, found where the others are.
using internal::ToString;
}  // namespace QuillmereMain::AceHotFix
