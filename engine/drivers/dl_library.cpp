#include "engine/dl_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/code_module.h"

namespace engine {

namespace {

// The loader answers an already loaded library for a name it has seen, so every open uses a
// name that no loaded library carries. Loaded libraries are never unloaded, so each one may
// take one more attempt.
constexpr int kNameAttempts = 4096;

void WriteAll(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      throw CodeModuleError(std::string("code module: writing the module failed: ") +
                            std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

bool NameInUse(const std::string& path) {
  void* existing = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (existing == nullptr) return false;
  ::dlclose(existing);
  return true;
}

std::string LoaderError() {
  const char* reason = ::dlerror();
  return reason != nullptr ? reason : "unknown loader error";
}

void* OpenPath(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    throw CodeModuleError("code module: the bytes do not load: " + LoaderError());
  }
  return handle;
}

}  // namespace

std::unique_ptr<LibraryImage> LibraryImage::InMemoryFile() {
  int fd = ::memfd_create("quillmere-module", MFD_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOSYS || errno == EINVAL) return nullptr;
    throw CodeModuleError(std::string("code module: no memory file: ") + std::strerror(errno));
  }
  return std::unique_ptr<LibraryImage>(new LibraryImage(fd, true, {}, {}));
}

std::unique_ptr<LibraryImage> LibraryImage::InTemporaryFile() {
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) base = "/tmp";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string pattern = (base / "quillmere-module-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw CodeModuleError(std::string("code module: no private temporary directory: ") +
                            std::strerror(errno));
    }
    std::filesystem::path dir = pattern;
    std::string path = (dir / "module.so").string();
    if (NameInUse(path)) {
      std::filesystem::remove_all(dir, error);
      continue;
    }
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0700);
    if (fd < 0) {
      int reason = errno;
      std::filesystem::remove_all(dir, error);
      throw CodeModuleError(std::string("code module: cannot write the temporary file: ") +
                            std::strerror(reason));
    }
    return std::unique_ptr<LibraryImage>(new LibraryImage(fd, false, dir, path));
  }
  throw CodeModuleError("code module: no free name for the temporary file");
}

LibraryImage::LibraryImage(int fd, bool inMemoryFile, std::filesystem::path dir, std::string path)
    : fd_(fd), in_memory_file_(inMemoryFile), dir_(std::move(dir)), path_(std::move(path)) {}

LibraryImage::~LibraryImage() {
  if (fd_ >= 0) ::close(fd_);
  if (!dir_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

void LibraryImage::Append(std::span<const std::uint8_t> piece) {
  if (fd_ < 0) throw CodeModuleError("code module: the module was opened already");
  WriteAll(fd_, piece);
}

std::shared_ptr<LoadedLibrary> LibraryImage::Open() {
  if (fd_ < 0) throw CodeModuleError("code module: the module was opened already");
  if (!in_memory_file_) {
    ::close(fd_);
    fd_ = -1;
    return std::make_shared<LoadedLibrary>(OpenPath(path_), false);
  }
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = "/proc/self/fd/" + std::to_string(fd_);
    if (!NameInUse(path)) {
      // The loader maps the file; the descriptor is not needed once it has.
      auto library = std::make_shared<LoadedLibrary>(OpenPath(path), true);
      ::close(fd_);
      fd_ = -1;
      return library;
    }
    int other = ::fcntl(fd_, F_DUPFD_CLOEXEC, fd_ + 1);
    if (other < 0) break;
    ::close(fd_);
    fd_ = other;
  }
  throw CodeModuleError("code module: no free name for the memory file");
}

std::shared_ptr<LoadedLibrary> LoadedLibrary::OpenFile(const std::filesystem::path& file) {
  void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    // The loader's reason names the file in most cases.
    std::string reason = LoaderError();
    if (reason.find(file.string()) == std::string::npos) reason = file.string() + ": " + reason;
    throw LibraryLoadError(reason);
  }
  return std::make_shared<LoadedLibrary>(handle, false);
}

std::filesystem::path LoadedLibrary::DirectoryHolding(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return std::filesystem::path(info.dli_fname).parent_path();
}

void* LoadedLibrary::EntryOf(const std::filesystem::path& file, const char* entryName) {
  auto library = OpenFile(file);
  void* entry = library->Symbol(entryName);
  if (entry == nullptr) throw LibraryLoadError(file.string() + " has no " + entryName);
  return entry;
}

std::filesystem::path EngineModuleDirectory() {
  return LoadedLibrary::DirectoryHolding(reinterpret_cast<const void*>(&EngineModuleDirectory));
}

std::shared_ptr<LoadedLibrary> LoadedLibrary::OpenFromMemoryFile(
    std::span<const std::uint8_t> bytes) {
  auto image = LibraryImage::InMemoryFile();
  if (!image) return nullptr;
  image->Append(bytes);
  return image->Open();
}

std::shared_ptr<LoadedLibrary> LoadedLibrary::OpenFromTemporaryFile(
    std::span<const std::uint8_t> bytes) {
  auto image = LibraryImage::InTemporaryFile();
  image->Append(bytes);
  return image->Open();
}

// The library stays mapped for the rest of the process: objects, components and callbacks that
// its code made may outlive every handle to the module, and unmapping would leave them dangling.
LoadedLibrary::~LoadedLibrary() = default;

void* LoadedLibrary::Symbol(const char* name) const {
  return ::dlsym(handle_, name);
}

}  // namespace engine
