// The POSIX file back end: plain descriptors, write loops that finish short writes, fdatasync.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "engine/directory_names.h"
#include "engine/file_backend.h"
#include "engine/mapped_file.h"
#include "engine/player.h"
#include "engine/safe_write.h"

namespace engine {

namespace {

// Written bytes are handed to the disk in pieces of this size while the file is still being
// written, so that the sync before the rename waits only for the last piece and the journal.
constexpr std::uint64_t kWriteBackBytes = 1u << 20;

std::error_code LastError() {
  return {errno, std::generic_category()};
}

class PosixFile final : public WritableFile {
 public:
  PosixFile(int fd, std::filesystem::path path, std::uint64_t offset)
      : fd_(fd), path_(std::move(path)), end_(offset), handed_(offset) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  void Append(std::span<const std::uint8_t> bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t put = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (put < 0) {
        if (errno == EINTR) continue;
        throw FileWriteError("cannot write", path_, LastError());
      }
      done += static_cast<std::size_t>(put);
    }
    end_ += bytes.size();
    if (end_ - handed_ >= kWriteBackBytes) {
      // Only starts the write-out; a failure shows again, and is reported, at the sync.
      ::sync_file_range(fd_, static_cast<off_t>(handed_), static_cast<off_t>(end_ - handed_),
                        SYNC_FILE_RANGE_WRITE);
      handed_ = end_;
    }
  }

  void StartWriteOut() override {
    if (end_ == handed_) return;
    // As in Append: a failure shows again at the sync.
    ::sync_file_range(fd_, static_cast<off_t>(handed_), static_cast<off_t>(end_ - handed_),
                      SYNC_FILE_RANGE_WRITE);
    handed_ = end_;
  }

  // The data and the size that reads need, without the timestamps that fsync would add.
  void Sync() override {
    if (::fdatasync(fd_) != 0) throw FileWriteError("cannot sync", path_, LastError());
  }

  bool CloneFrom(const std::filesystem::path& source) override {
    if (end_ != 0) return false;
    // Opened without waiting and checked from the open file, as every local read is.
    int from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (from < 0) return false;
    struct stat info {};
    bool cloned =
        ::fstat(from, &info) == 0 && S_ISREG(info.st_mode) && ::ioctl(fd_, FICLONE, from) == 0;
    ::close(from);
    if (!cloned) return false;
    end_ = handed_ = static_cast<std::uint64_t>(info.st_size);
    return true;
  }

  void Close() override {
    if (fd_ < 0) return;
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw FileWriteError("cannot write", path_, LastError());
  }

 private:
  int fd_;
  std::filesystem::path path_;
  // The end of what was written, and how far the write-out has been started.
  std::uint64_t end_;
  std::uint64_t handed_;
};

class PosixFileBackend final : public FileBackend {
 public:
  std::unique_ptr<WritableFile> OpenForWrite(const std::filesystem::path& path, OpenMode mode,
                                             std::filesystem::perms permissions) override {
    // A name planted where a temporary file goes (a link, or a file with other permissions) is
    // never followed or reused: a fresh file replaces it, and a kept one is continued only when
    // it is no link.
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
    flags |= mode == OpenMode::Append ? O_APPEND : O_EXCL;
    int fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    // Only a name already there is removed first: an unlink takes the directory's lock even for
    // a name that is not there, which the creates and renames of a batch then queue behind.
    if (fd < 0 && errno == EEXIST && mode != OpenMode::Append) {
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        throw FileWriteError("cannot write", path, LastError());
      }
      fd = ::open(path.c_str(), flags, static_cast<mode_t>(permissions));
    }
    if (fd < 0) throw FileWriteError("cannot write", path, LastError());
    struct stat info {};
    std::uint64_t offset = 0;
    if (mode == OpenMode::Append && ::fstat(fd, &info) == 0) {
      offset = static_cast<std::uint64_t>(info.st_size);
    }
    return std::make_unique<PosixFile>(fd, path, offset);
  }

  void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) {
      throw FileWriteError("cannot move " + from.string() + " into place", to, LastError());
    }
  }

  void SyncDirectory(const std::filesystem::path& dir) override {
    const std::filesystem::path& name = dir.empty() ? std::filesystem::path(".") : dir;
    int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw FileWriteError("cannot open the directory", name, LastError());
    int synced = ::fsync(fd);
    std::error_code error = LastError();
    ::close(fd);
    if (synced != 0) throw FileWriteError("cannot sync the directory", name, error);
  }

  void Remove(const std::filesystem::path& path) noexcept override { ::unlink(path.c_str()); }

  void Link(const std::filesystem::path& from, const std::filesystem::path& to) override {
    // linkat without AT_SYMLINK_FOLLOW names a link at `from` itself, never what it points at.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) {
      throw FileWriteError("cannot link " + from.string(), to, LastError());
    }
  }
};

}  // namespace

std::shared_ptr<FileBackend> DefaultFileBackendRef() {
  static auto* backend = new std::shared_ptr<FileBackend>(std::make_shared<PosixFileBackend>());
  return *backend;
}

FileBackend& DefaultFileBackend() {
  return *DefaultFileBackendRef();
}

std::shared_ptr<FileBackend> CurrentFileBackend() {
  if (Player::HasCurrent()) return Player::Current().settings().files;
  return DefaultFileBackendRef();
}

std::vector<std::uint8_t> FileBackend::ReadWhole(const std::filesystem::path& path,
                                                 std::size_t spare) {
  return ReadPosixFile(path, spare);
}

std::unique_ptr<FileMapping> FileBackend::Map(const std::filesystem::path& path) {
  return MapPosixFile(path);
}

bool FileBackend::ListNames(const std::filesystem::path& dir, std::vector<char>& names) {
  return ListPosixDirectory(dir, names);
}

namespace {

// Workers read while the main thread starts and ends players, so the back end is swapped whole.
std::atomic<std::shared_ptr<FileBackend>> reading_backend;

}  // namespace

std::shared_ptr<FileBackend> ReadingFileBackend() {
  auto backend = reading_backend.load(std::memory_order_acquire);
  return backend ? backend : DefaultFileBackendRef();
}

void SetReadingFileBackend(std::shared_ptr<FileBackend> backend) {
  reading_backend.store(std::move(backend), std::memory_order_release);
}

}  // namespace engine
