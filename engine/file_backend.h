// FileBackend: the few file operations behind every write that other starts rely on (bundles,
// catalogues, downloads, package copies), as a table that a player's settings may replace.
//
// The POSIX back end (DefaultFileBackend) is the default; tests hand in a back end that fails
// writes the way a full, read-only or failing disk does, or records the calls, without root or
// special mounts. Every operation reports its failure as a FileWriteError naming the path and
// the system's reason. Back ends are called from the main thread and from transfer threads at
// once, so an implementation keeps its own state thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace engine {

// A file operation the system refused: no space, no permission, a read-only or failing disk.
class FileWriteError : public std::filesystem::filesystem_error {
 public:
  FileWriteError(const std::string& what, const std::filesystem::path& path, std::error_code code)
      : std::filesystem::filesystem_error(what, path, code) {}
};

// One file open for writing. Append writes all of the bytes or throws; Sync makes them survive a
// power loss; Close releases the file (a destroyed file is closed without a report).
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  virtual void Append(std::span<const std::uint8_t> bytes) = 0;
  // Starts writing out what was appended without waiting, so that a later Sync of many files at
  // once waits less; a back end without such a call does nothing.
  virtual void StartWriteOut() {}
  virtual void Sync() = 0;
  virtual void Close() = 0;
  // Makes the file, while nothing is written to it, a copy-on-write clone of the regular file
  // `source`: both share their blocks until one is changed, so the copy takes no space. False,
  // with the file unchanged, where the file system has no such clone or the two are on different
  // file systems; a back end without clones always says false.
  virtual bool CloneFrom(const std::filesystem::path& /*source*/) { return false; }
};

// A whole file seen as memory, read-only; its bytes stay valid while the object lives.
class FileMapping {
 public:
  virtual ~FileMapping() = default;
  virtual std::span<const std::uint8_t> bytes() const = 0;
};

class FileBackend {
 public:
  enum class OpenMode { Truncate, Append };

  virtual ~FileBackend() = default;
  // Read and write for the owner, read for everyone else.
  static constexpr std::filesystem::perms kShared =
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
      std::filesystem::perms::group_read | std::filesystem::perms::others_read;

  // Creates (or truncates) `path` with `permissions` (a new file only), or opens it to append;
  // throws FileWriteError.
  virtual std::unique_ptr<WritableFile> OpenForWrite(const std::filesystem::path& path,
                                                     OpenMode mode,
                                                     std::filesystem::perms permissions) = 0;
  // Replaces `to` by `from` in one step; throws FileWriteError.
  virtual void Rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Makes the directory's entries (a rename into it) survive a power loss; throws FileWriteError.
  virtual void SyncDirectory(const std::filesystem::path& dir) = 0;
  // Removes `path` if it is there; never throws (a leftover temporary file is harmless).
  virtual void Remove(const std::filesystem::path& path) noexcept = 0;
  // Makes `to`, a name not yet taken, a second name of the file `from` (a hard link), never
  // following a link at `from`; throws FileWriteError. A back end without hard links refuses
  // each one with ENOTSUP, and its callers copy instead.
  virtual void Link(const std::filesystem::path& from, const std::filesystem::path& to) {
    throw FileWriteError("cannot link " + from.string(), to,
                         std::make_error_code(std::errc::not_supported));
  }

  // Reads, which a back end that keeps files elsewhere replaces; both read through POSIX unless
  // overridden. The whole file at `path` in one buffer whose capacity leaves `spare` bytes behind
  // it; throws std::filesystem::filesystem_error when it is missing or cannot be read.
  virtual std::vector<std::uint8_t> ReadWhole(const std::filesystem::path& path, std::size_t spare);
  // `path` mapped read-only (an empty file maps to no bytes); throws std::system_error naming it.
  virtual std::unique_ptr<FileMapping> Map(const std::filesystem::path& path);
  // Appends to `names` each name in `dir` that is anything but a link whose target is gone, each
  // followed by a zero byte (one buffer, since listings of many thousands of names are common);
  // false, with nothing appended, when the directory is missing or cannot be read.
  virtual bool ListNames(const std::filesystem::path& dir, std::vector<char>& names);
};

// The back end that ReadWholeFile and MappedFile read through: the current player's, from its
// creation to its end, else the default one. Any thread.
std::shared_ptr<FileBackend> ReadingFileBackend();
// Called by the player as it starts (its back end) and ends (nothing: the default again).
void SetReadingFileBackend(std::shared_ptr<FileBackend> backend);

// The process's POSIX back end (write, fsync, rename); never deleted.
FileBackend& DefaultFileBackend();
std::shared_ptr<FileBackend> DefaultFileBackendRef();

// The back end of the current player's settings, or the default one when no player runs.
std::shared_ptr<FileBackend> CurrentFileBackend();

}  // namespace engine
