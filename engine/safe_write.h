// The one way to write a file that other starts rely on, and the one whole-file reader.
//
// SafeFileWriter writes into a temporary file beside the destination; Commit syncs it, renames
// it over the destination and syncs the directory, so that after a crash or a power loss the
// destination holds the old file or the whole new one, never an empty or torn one. Until Commit
// the destination is untouched; a writer destroyed without Commit or Keep removes its temporary
// file. It keeps the size and content digest of what it wrote, for the checks of arrived files.
// Every operation goes through a FileBackend (the current player's by default) and reports
// failures as FileWriteError. One writer belongs to one thread at a time.
//
// A batch of files (a group's downloads, a directory copy) commits with DirectorySync::Deferred:
// each file is whole under its name at once, but the names may still be lost to a power loss
// (never torn) until SyncRenamedDirectories, which syncs each directory once for the whole
// batch. Whatever relies on the batch (a completion report, a catalogue) comes after it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "engine/content_digest.h"
#include "engine/file_backend.h"

namespace engine {

// A fresh temporary file name beside `destination` (same directory, so the rename stays on one
// file system); IsSafeWriteTemporary recognises it, and start-up removes what a killed process
// left behind.
std::filesystem::path TemporaryPathBeside(const std::filesystem::path& destination);
bool IsSafeWriteTemporary(const std::filesystem::path& path);

// When a commit makes its rename durable: at once, or at the next SyncRenamedDirectories.
enum class DirectorySync { Now, Deferred };

class SafeFileWriter {
 public:
  // Starts a fresh temporary file beside `destination`, created with `permissions` (so a secret
  // is never readable by others, not even for a moment).
  explicit SafeFileWriter(std::filesystem::path destination,
                          std::shared_ptr<FileBackend> files = CurrentFileBackend(),
                          std::filesystem::perms permissions = FileBackend::kShared);
  // Writes through the given temporary file; with `continueExisting` it keeps the bytes an
  // earlier attempt left there (they are read once for the digests) and appends to them. It
  // takes the digests `digests` names (none for a file checked by size only).
  SafeFileWriter(std::filesystem::path destination, std::filesystem::path temporary,
                 bool continueExisting, std::shared_ptr<FileBackend> files = CurrentFileBackend(),
                 DigestKinds digests = {});
  ~SafeFileWriter();
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  void Append(std::span<const std::uint8_t> bytes);
  // Gives the temporary file, before anything is appended, the content of `source` as a
  // copy-on-write clone that takes no space (FileBackend's WritableFile::CloneFrom); false, with
  // nothing changed, where the file system cannot. The clone's bytes count for size() and
  // digest() only as they are read back from temporary() and handed to Count.
  bool CloneFrom(const std::filesystem::path& source);
  // Adds bytes that are already in the temporary file to size() and digest().
  void Count(std::span<const std::uint8_t> bytes);
  // Syncs, renames into place and syncs the directory (or leaves that to the next
  // SyncRenamedDirectories); throws FileWriteError when a step up to the rename fails, and then
  // the temporary file is gone and the destination untouched. When only the directory sync
  // fails it also throws: the destination then holds the whole new file, whose name a power loss
  // could still take back.
  void Commit(DirectorySync directorySync = DirectorySync::Now);
  // Commit in its steps, for a batch of files that start their write-out together, sync on
  // several threads at once and are renamed one after another: StartWriteOut only starts it;
  // Sync syncs and closes the temporary file; Rename (after Sync) renames it into place and syncs
  // the directory as Commit does. Sync and Rename throw as Commit does, and then the temporary
  // file is gone and the destination untouched.
  void StartWriteOut();
  void Sync();
  void Rename(DirectorySync directorySync = DirectorySync::Now);
  // Closes the temporary file and leaves it for a later writer to continue.
  void Keep();

  const std::filesystem::path& destination() const { return destination_; }
  const std::filesystem::path& temporary() const { return temporary_; }
  std::uint64_t size() const { return size_; }
  // The digests of every byte written (of none when none was asked for).
  const ContentDigest& digest() const { return digest_; }

 private:
  void Open(bool continueExisting, std::filesystem::perms permissions);

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  std::shared_ptr<FileBackend> files_;
  std::unique_ptr<WritableFile> file_;
  std::uint64_t size_ = 0;
  ContentDigest digest_;
  bool digesting_ = true;  // any digest was asked for
  bool finished_ = false;
};

// Syncs every directory that a deferred commit renamed into before this call, each once, through
// the back end that renamed; returns once those renames survive a power loss. Callers on several
// threads share one sync of a directory. Throws FileWriteError when a directory cannot be synced
// (after trying the others): its files are whole under their names, but a power loss could take
// the names back, so nothing may be reported durable on the strength of this call; the next call
// syncs that directory again. Any thread.
void SyncRenamedDirectories();

// Writes `bytes` as the whole file `destination` through a SafeFileWriter.
void SafeWriteFile(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                   std::shared_ptr<FileBackend> files = CurrentFileBackend(),
                   std::filesystem::perms permissions = FileBackend::kShared);
// Creates `dir` and the parents it lacks, and syncs the directory holding each one it made, so
// that files made durable inside them are not lost with a directory name a power cut forgot.
// Throws std::filesystem::filesystem_error when a directory cannot be made; a directory that
// cannot be synced is left as made, as SafeFileWriter leaves a rename.
void CreateDirectoriesDurably(const std::filesystem::path& dir,
                              const std::shared_ptr<FileBackend>& files = CurrentFileBackend());
// Gives `destination` the file `source` as one more name (a hard link), for files that are never
// changed in place: linked under a fresh temporary name beside it and renamed over it, so the
// destination holds its old file or the new one, with its directory synced as a commit's is. A
// later write of either name replaces that name alone. Answers false, with nothing changed,
// where no link can be made between the two (another file system, no permission, too many
// links, no hard links, a source that is no regular file): the caller copies instead. Throws
// FileWriteError for any other failure (no room for the name, a read-only disk). A destination
// that already names the same file stays as it is.
bool SafeLinkFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                  std::shared_ptr<FileBackend> files = CurrentFileBackend(),
                  DirectorySync directorySync = DirectorySync::Now);
// Copies `source` to `destination` through a SafeFileWriter; throws
// std::filesystem::filesystem_error when the source cannot be read, FileWriteError when the
// copy cannot be written.
void SafeCopyFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                  std::shared_ptr<FileBackend> files = CurrentFileBackend(),
                  DirectorySync directorySync = DirectorySync::Now);

// What FileReader throws for a path that is there but is not a regular file (a directory, a
// FIFO, a device): such a file is never read, as it may block or never end.
class NotARegularFile : public std::filesystem::filesystem_error {
 public:
  using std::filesystem::filesystem_error::filesystem_error;
};

// Whether opening a file may wait: a FIFO's open waits for a writer unless told not to.
enum class OpenWait { Allowed, Never };

// A local file read piece by piece (for copies that stream); throws
// std::filesystem::filesystem_error when it cannot be opened or read, NotARegularFile when it is
// not a regular file. With OpenWait::Never the open itself never blocks, so the check needs no
// look-up of the path before it.
class FileReader {
 public:
  explicit FileReader(const std::filesystem::path& path, OpenWait wait = OpenWait::Allowed);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;
  // Up to `buffer.size()` bytes into `buffer`; 0 at the end.
  std::size_t Read(std::span<std::uint8_t> buffer);
  // The file's size when it was opened.
  std::uint64_t size() const { return size_; }

 private:
  int fd_ = -1;
  std::filesystem::path path_;
  std::uint64_t size_ = 0;
};

// The whole content of the file at `path`, in one buffer whose capacity leaves `spare` bytes
// behind the content (for parsers that read past the end), read through the reading file back end
// (engine/file_backend.h); throws std::filesystem::filesystem_error when the file is missing or
// cannot be read.
std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path, std::size_t spare = 0);
// The same read through POSIX, which FileBackend::ReadWhole does unless a back end replaces it.
std::vector<std::uint8_t> ReadPosixFile(const std::filesystem::path& path, std::size_t spare = 0);

}  // namespace engine
