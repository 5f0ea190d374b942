#include "engine/safe_write.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

namespace engine {

namespace {

constexpr std::string_view kTemporaryMark = ".part-";
constexpr std::size_t kPieceBytes = 1u << 20;

std::error_code LastError() {
  return {errno, std::generic_category()};
}

}  // namespace

std::filesystem::path TemporaryPathBeside(const std::filesystem::path& destination) {
  static std::atomic<unsigned> counter{0};
  auto name = destination.filename().string() + std::string(kTemporaryMark) +
              std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
  return destination.parent_path() / name;
}

bool IsSafeWriteTemporary(const std::filesystem::path& path) {
  return path.filename().string().find(kTemporaryMark) != std::string::npos;
}

SafeFileWriter::SafeFileWriter(std::filesystem::path destination,
                               std::shared_ptr<FileBackend> files,
                               std::filesystem::perms permissions)
    : destination_(std::move(destination)), files_(std::move(files)) {
  temporary_ = TemporaryPathBeside(destination_);
  Open(false, permissions);
}

SafeFileWriter::SafeFileWriter(std::filesystem::path destination, std::filesystem::path temporary,
                               bool continueExisting, std::shared_ptr<FileBackend> files)
    : destination_(std::move(destination)),
      temporary_(std::move(temporary)),
      files_(std::move(files)) {
  Open(continueExisting, FileBackend::kShared);
}

void SafeFileWriter::Open(bool continueExisting, std::filesystem::perms permissions) {
  if (continueExisting) {
    // The kept bytes count for the digest of the whole file.
    FileReader kept(temporary_);
    std::vector<std::uint8_t> buffer(kPieceBytes);
    for (std::size_t got = kept.Read(buffer); got > 0; got = kept.Read(buffer)) {
      digest_.Update({buffer.data(), got});
      size_ += got;
    }
  }
  file_ = files_->OpenForWrite(
      temporary_,
      continueExisting ? FileBackend::OpenMode::Append : FileBackend::OpenMode::Truncate,
      permissions);
}

SafeFileWriter::~SafeFileWriter() {
  if (finished_) return;
  file_.reset();
  files_->Remove(temporary_);
}

void SafeFileWriter::Append(std::span<const std::uint8_t> bytes) {
  file_->Append(bytes);
  digest_.Update(bytes);
  size_ += bytes.size();
}

void SafeFileWriter::Commit() {
  try {
    file_->Sync();
    file_->Close();
    files_->Rename(temporary_, destination_);
  } catch (...) {
    file_.reset();
    files_->Remove(temporary_);
    finished_ = true;
    throw;
  }
  finished_ = true;
  file_.reset();
  try {
    files_->SyncDirectory(destination_.parent_path());
  } catch (const FileWriteError&) {
    // The rename is done and the destination holds the whole new file; a directory that cannot
    // be synced only loses the new name on a power loss, which leaves the old file.
  }
}

void SafeFileWriter::Keep() {
  finished_ = true;
  try {
    file_->Close();
  } catch (...) {
    file_.reset();
    files_->Remove(temporary_);
    throw;
  }
  file_.reset();
}

void SafeWriteFile(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                   std::shared_ptr<FileBackend> files, std::filesystem::perms permissions) {
  SafeFileWriter writer(destination, std::move(files), permissions);
  writer.Append(bytes);
  writer.Commit();
}

void SafeCopyFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                  std::shared_ptr<FileBackend> files) {
  FileReader reader(source);
  SafeFileWriter writer(destination, std::move(files));
  std::vector<std::uint8_t> buffer(kPieceBytes);
  for (std::size_t got = reader.Read(buffer); got > 0; got = reader.Read(buffer)) {
    writer.Append({buffer.data(), got});
  }
  writer.Commit();
}

FileReader::FileReader(const std::filesystem::path& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw std::filesystem::filesystem_error("cannot open", path, LastError());
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    std::error_code error =
        S_ISDIR(info.st_mode) ? std::make_error_code(std::errc::is_a_directory) : LastError();
    ::close(fd_);
    fd_ = -1;
    throw std::filesystem::filesystem_error("cannot read", path, error);
  }
  size_ = static_cast<std::uint64_t>(info.st_size);
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileReader::Read(std::span<std::uint8_t> buffer) {
  while (true) {
    ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) throw std::filesystem::filesystem_error("cannot read", path_, LastError());
  }
}

std::vector<std::uint8_t> ReadWholeFile(const std::filesystem::path& path, std::size_t spare) {
  FileReader reader(path);
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(reader.size()) + spare);
  bytes.resize(static_cast<std::size_t>(reader.size()));
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    std::size_t got = reader.Read({bytes.data() + filled, bytes.size() - filled});
    if (got == 0) break;  // the file shrank since it was opened
    filled += got;
  }
  bytes.resize(filled);
  // A file that grew since it was opened: the rest is read a piece at a time.
  std::uint8_t piece[4096];
  for (std::size_t got = reader.Read(piece); got > 0; got = reader.Read(piece)) {
    bytes.insert(bytes.end(), piece, piece + got);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace engine
