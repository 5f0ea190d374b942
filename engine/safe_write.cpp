#include "engine/safe_write.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "engine/large_buffer.h"

namespace engine {

namespace {

constexpr std::string_view kTemporaryMark = ".part-";
constexpr std::size_t kPieceBytes = 1u << 20;

std::error_code LastError() {
  return {errno, std::generic_category()};
}

// A directory with deferred renames. `renamed` counts the renames into it (under the table's
// lock); `synced` is how many of them the last finished sync covered (under `syncing`).
struct RenamedDirectory {
  std::shared_ptr<FileBackend> files;
  std::filesystem::path dir;
  std::uint64_t renamed = 0;
  std::mutex syncing;
  std::uint64_t synced = 0;
};

class RenamedDirectories {
 public:
  void Note(const std::shared_ptr<FileBackend>& files, const std::filesystem::path& dir) {
    std::lock_guard lock(mutex_);
    auto& entry = table_[{files.get(), dir.string()}];
    if (!entry) {
      entry = std::make_shared<RenamedDirectory>();
      entry->files = files;
      entry->dir = dir;
    }
    ++entry->renamed;
  }

  void SyncAll() {
    std::vector<std::pair<std::shared_ptr<RenamedDirectory>, std::uint64_t>> due;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, entry] : table_) due.emplace_back(entry, entry->renamed);
    }
    std::exception_ptr failure;
    for (const auto& [entry, renamed] : due) {
      std::lock_guard syncing(entry->syncing);
      // A sync that another caller finished while this one waited may already cover these.
      if (entry->synced >= renamed) continue;
      std::uint64_t covered = 0;
      {
        std::lock_guard lock(mutex_);
        covered = entry->renamed;
      }
      try {
        entry->files->SyncDirectory(entry->dir);
      } catch (const FileWriteError& error) {
        // The names may still be lost: this caller fails, and the next one syncs them again;
        // a directory that is gone since holds no names left to keep.
        if (error.code() != std::errc::no_such_file_or_directory) {
          if (!failure) failure = std::current_exception();
          continue;
        }
      }
      entry->synced = covered;
      std::lock_guard lock(mutex_);
      auto found = table_.find({entry->files.get(), entry->dir.string()});
      if (found != table_.end() && found->second == entry && entry->renamed == covered) {
        table_.erase(found);
      }
    }
    if (failure) std::rethrow_exception(failure);
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<const FileBackend*, std::string>, std::shared_ptr<RenamedDirectory>> table_;
};

RenamedDirectories& Renamed() {
  static auto* renamed = new RenamedDirectories();  // never deleted: lanes may sync during exit
  return *renamed;
}

// Makes a rename onto `destination` durable now, or notes its directory for the next
// SyncRenamedDirectories.
void SyncAfterRename(const std::shared_ptr<FileBackend>& files,
                     const std::filesystem::path& destination, DirectorySync directorySync) {
  if (directorySync == DirectorySync::Deferred) {
    Renamed().Note(files, destination.parent_path());
    return;
  }
  // A failed directory sync is a failure: the new file is whole under its name, but a power loss
  // could still bring back the old one, so whoever reports the file as durable must not do so.
  files->SyncDirectory(destination.parent_path());
}

// Why a link between two names can fail where a copy between them would not.
bool RefusesLinks(const std::error_code& error) {
  for (std::errc refusal :
       {std::errc::cross_device_link, std::errc::operation_not_permitted, std::errc::too_many_links,
        std::errc::not_supported, std::errc::operation_not_supported,
        std::errc::function_not_supported}) {
    if (error == refusal) return true;
  }
  return false;
}

}  // namespace

void SyncRenamedDirectories() {
  Renamed().SyncAll();
}

namespace {

std::atomic<pid_t> cachedProcessId{0};

// The process id, asked of the kernel once per process (and again in a forked child): a system
// call for every temporary name was a measurable share of a small file's cost on the lanes.
pid_t ProcessId() {
  static const bool forgetInChild = [] {
    ::pthread_atfork(nullptr, nullptr, [] { cachedProcessId.store(0); });
    return true;
  }();
  (void)forgetInChild;
  pid_t id = cachedProcessId.load(std::memory_order_relaxed);
  if (id == 0) {
    id = ::getpid();
    cachedProcessId.store(id, std::memory_order_relaxed);
  }
  return id;
}

}  // namespace

std::filesystem::path TemporaryPathBeside(const std::filesystem::path& destination) {
  static std::atomic<unsigned> counter{0};
  auto name = destination.filename().string() + std::string(kTemporaryMark) +
              std::to_string(ProcessId()) + "-" + std::to_string(counter.fetch_add(1));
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
                               bool continueExisting, std::shared_ptr<FileBackend> files,
                               DigestKinds digests)
    : destination_(std::move(destination)),
      temporary_(std::move(temporary)),
      files_(std::move(files)),
      digest_(digests),
      digesting_(digests.xxh128 || digests.sha256) {
  Open(continueExisting, FileBackend::kShared);
}

void SafeFileWriter::Open(bool continueExisting, std::filesystem::perms permissions) {
  if (continueExisting && digesting_) {
    // The kept bytes count for the digest of the whole file.
    FileReader kept(temporary_);
    std::vector<std::uint8_t> buffer(kPieceBytes);
    for (std::size_t got = kept.Read(buffer); got > 0; got = kept.Read(buffer)) {
      digest_.Update({buffer.data(), got});
      size_ += got;
    }
  } else if (continueExisting) {
    size_ = FileReader(temporary_).size();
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
  if (digesting_) digest_.Update(bytes);
  size_ += bytes.size();
}

bool SafeFileWriter::CloneFrom(const std::filesystem::path& source) {
  return size_ == 0 && file_ && file_->CloneFrom(source);
}

void SafeFileWriter::Count(std::span<const std::uint8_t> bytes) {
  if (digesting_) digest_.Update(bytes);
  size_ += bytes.size();
}

void SafeFileWriter::Commit(DirectorySync directorySync) {
  Sync();
  Rename(directorySync);
}

void SafeFileWriter::StartWriteOut() {
  if (file_) file_->StartWriteOut();
}

void SafeFileWriter::Sync() {
  try {
    file_->Sync();
    file_->Close();
  } catch (...) {
    file_.reset();
    files_->Remove(temporary_);
    finished_ = true;
    throw;
  }
  file_.reset();
}

void SafeFileWriter::Rename(DirectorySync directorySync) {
  try {
    files_->Rename(temporary_, destination_);
  } catch (...) {
    files_->Remove(temporary_);
    finished_ = true;
    throw;
  }
  finished_ = true;
  SyncAfterRename(files_, destination_, directorySync);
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

void CreateDirectoriesDurably(const std::filesystem::path& dir,
                              const std::shared_ptr<FileBackend>& files) {
  std::vector<std::filesystem::path> missing;
  std::error_code error;
  for (auto at = dir; !at.empty() && !std::filesystem::exists(at, error); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
    std::filesystem::create_directory(*made);
  }
  for (const auto& made : missing) {
    try {
      files->SyncDirectory(made.parent_path());
    } catch (const FileWriteError&) {
      // The directory is there for this run; only a power cut could lose its name.
    }
  }
}

void SafeWriteFile(const std::filesystem::path& destination, std::span<const std::uint8_t> bytes,
                   std::shared_ptr<FileBackend> files, std::filesystem::perms permissions) {
  SafeFileWriter writer(destination, std::move(files), permissions);
  writer.Append(bytes);
  writer.Commit();
}

bool SafeLinkFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                  std::shared_ptr<FileBackend> files, DirectorySync directorySync) {
  struct stat from {};
  if (::lstat(source.c_str(), &from) != 0 || !S_ISREG(from.st_mode)) return false;
  struct stat to {};
  if (::lstat(destination.c_str(), &to) == 0 && to.st_dev == from.st_dev &&
      to.st_ino == from.st_ino) {
    return true;
  }
  auto temporary = TemporaryPathBeside(destination);
  try {
    files->Link(source, temporary);
  } catch (const FileWriteError& failure) {
    if (RefusesLinks(failure.code())) return false;
    throw;
  }
  try {
    files->Rename(temporary, destination);
  } catch (...) {
    files->Remove(temporary);
    throw;
  }
  // A rename between two names of one file changes nothing and keeps both; the check above
  // leaves that only to a race, whose temporary name goes here.
  files->Remove(temporary);
  SyncAfterRename(files, destination, directorySync);
  return true;
}

void SafeCopyFile(const std::filesystem::path& source, const std::filesystem::path& destination,
                  std::shared_ptr<FileBackend> files, DirectorySync directorySync) {
  FileReader reader(source);
  SafeFileWriter writer(destination, std::move(files));
  if (!writer.CloneFrom(source)) {
    std::vector<std::uint8_t> buffer(kPieceBytes);
    for (std::size_t got = reader.Read(buffer); got > 0; got = reader.Read(buffer)) {
      writer.Append({buffer.data(), got});
    }
  }
  writer.Commit(directorySync);
}

FileReader::FileReader(const std::filesystem::path& path, OpenWait wait) : path_(path) {
  // Opening without blocking and then asking the open file what it is costs no look-up before
  // the open, and leaves no moment in which a FIFO put in the file's place could block the open.
  int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY;
  if (wait == OpenWait::Never) flags |= O_NONBLOCK;
  fd_ = ::open(path.c_str(), flags);
  if (fd_ < 0) throw std::filesystem::filesystem_error("cannot open", path, LastError());
  struct stat info {};
  if (::fstat(fd_, &info) != 0) {
    std::error_code error = LastError();
    ::close(fd_);
    fd_ = -1;
    throw std::filesystem::filesystem_error("cannot read", path, error);
  }
  if (!S_ISREG(info.st_mode)) {
    std::error_code error = S_ISDIR(info.st_mode)
                                ? std::make_error_code(std::errc::is_a_directory)
                                : std::make_error_code(std::errc::invalid_argument);
    ::close(fd_);
    fd_ = -1;
    throw NotARegularFile("cannot read", path, error);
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
  return ReadingFileBackend()->ReadWhole(path, spare);
}

std::vector<std::uint8_t> ReadPosixFile(const std::filesystem::path& path, std::size_t spare) {
  FileReader reader(path);
  std::vector<std::uint8_t> bytes;
  // Large files (bundles of many megabytes) would otherwise fault in their buffer page by page.
  ReserveForFill(bytes, static_cast<std::size_t>(reader.size()) + spare);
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
  return bytes;
}

}  // namespace engine
