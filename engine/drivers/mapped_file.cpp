#include "engine/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "engine/safe_write.h"

namespace engine {

namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path.string());
}

void SyncDirectory(const std::filesystem::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open the directory", dir);
  int synced = ::fsync(fd);
  ::close(fd);
  if (synced != 0) Fail("cannot sync the directory", dir);
}

class PosixMapping final : public FileMapping {
 public:
  explicit PosixMapping(const std::filesystem::path& path);
  ~PosixMapping() override;
  std::span<const std::uint8_t> bytes() const override { return {data_, size_}; }

 private:
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

PosixMapping::PosixMapping(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) Fail("cannot open", path);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    ::close(fd);
    Fail("cannot read the size of", path);
  }
  size_ = static_cast<std::size_t>(info.st_size);
  if (size_ > 0) {
    void* data = ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    if (data == MAP_FAILED) {
      ::close(fd);
      Fail("cannot map", path);
    }
    // Readers walk the reference mostly forwards; read-ahead keeps the decoder fed.
    ::madvise(data, size_, MADV_WILLNEED);
    data_ = static_cast<const std::uint8_t*>(data);
  }
  ::close(fd);
}

PosixMapping::~PosixMapping() {
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
}

}  // namespace

std::unique_ptr<FileMapping> MapPosixFile(const std::filesystem::path& path) {
  return std::make_unique<PosixMapping>(path);
}

MappedFile::MappedFile(const std::filesystem::path& path)
    : mapping_(ReadingFileBackend()->Map(path)) {}

MappedFile::~MappedFile() = default;

MappedOutputFile::MappedOutputFile(const std::filesystem::path& destination, std::uint64_t size)
    : destination_(destination),
      temporary_(TemporaryPathBeside(destination)),
      size_(static_cast<std::size_t>(size)) {
  fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd_ < 0) Fail("cannot create", temporary_);
  if (size_ == 0) return;
  // Reserving the blocks first makes a full disk fail here rather than as a fault while writing.
  int reserved = ::posix_fallocate(fd_, 0, static_cast<off_t>(size_));
  if (reserved != 0) Abandon(reserved, "cannot reserve space for");
  void* data = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (data == MAP_FAILED) Abandon(errno, "cannot map");
  data_ = static_cast<std::uint8_t*>(data);
}

MappedOutputFile::~MappedOutputFile() {
  Unmap();
  if (fd_ >= 0) ::close(fd_);
  if (!committed_) ::unlink(temporary_.c_str());
}

void MappedOutputFile::Abandon(int error, const char* what) {
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.c_str());
  throw std::system_error(error, std::generic_category(), what + (" " + temporary_.string()));
}

void MappedOutputFile::Unmap() {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
}

void MappedOutputFile::Commit() {
  if (committed_) return;
  // The mapping shares the file's page cache, so syncing the file writes what was mapped.
  Unmap();
  if (::fsync(fd_) != 0) Fail("cannot sync", temporary_);
  ::close(fd_);
  fd_ = -1;
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    Fail("cannot move the file into place at", destination_);
  }
  committed_ = true;
  SyncDirectory(destination_.parent_path());
}

}  // namespace engine
