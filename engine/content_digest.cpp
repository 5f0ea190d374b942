#include "engine/content_digest.h"

#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/hex.h"
#include "engine/sha256.h"

namespace engine {

struct ContentDigest::State {
  XXH3_state_t* xxh = nullptr;
  std::optional<Sha256> sha256;
  explicit State(DigestKinds kinds) {
    if (kinds.xxh128) {
      xxh = XXH3_createState();
      if (xxh == nullptr) throw std::bad_alloc();
      XXH3_128bits_reset(xxh);
    }
    if (kinds.sha256) sha256.emplace();
  }
  State(const State& other) : State(DigestKinds{.xxh128 = other.xxh != nullptr}) {
    if (xxh != nullptr) XXH3_copyState(xxh, other.xxh);
    sha256 = other.sha256;
  }
  ~State() {
    if (xxh != nullptr) XXH3_freeState(xxh);
  }
  State& operator=(const State&) = delete;
};

ContentDigest::ContentDigest(DigestKinds kinds) : state_(std::make_unique<State>(kinds)) {}
ContentDigest::~ContentDigest() = default;
ContentDigest::ContentDigest(const ContentDigest& other)
    : state_(std::make_unique<State>(*other.state_)) {}
ContentDigest& ContentDigest::operator=(const ContentDigest& other) {
  if (this != &other) state_ = std::make_unique<State>(*other.state_);
  return *this;
}

void ContentDigest::Update(std::span<const std::uint8_t> bytes) {
  if (state_->xxh != nullptr) XXH3_128bits_update(state_->xxh, bytes.data(), bytes.size());
  if (state_->sha256) state_->sha256->Update(bytes);
}

std::string ContentDigest::Sha256Text() const {
  return state_->sha256 ? state_->sha256->HexText() : std::string();
}

std::string ContentDigest::HexText() const {
  if (state_->xxh == nullptr) return {};
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->xxh));
  return engine::HexText(canonical.digest);
}

std::string ContentDigest::Of(std::span<const std::uint8_t> bytes) {
  ContentDigest digest;
  digest.Update(bytes);
  return digest.HexText();
}

namespace {

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

}  // namespace

std::optional<FileContent> ReadFileContent(
    const std::string& path, const std::function<DigestKinds(std::uint64_t)>& digestIf) {
  // Non-blocking, so that a FIFO in a file's place is seen for what it is instead of waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
    ThrowFileError("cannot open", path, errno);
  }
  Descriptor open{fd};
  struct stat facts {};
  if (::fstat(fd, &facts) != 0) ThrowFileError("cannot stat", path, errno);
  FileContent content;
  content.regular = S_ISREG(facts.st_mode);
  content.size = static_cast<std::uint64_t>(facts.st_size);
  content.modified =
      std::chrono::file_clock::from_sys(std::chrono::sys_time<std::chrono::nanoseconds>(
          std::chrono::seconds(facts.st_mtim.tv_sec) +
          std::chrono::nanoseconds(facts.st_mtim.tv_nsec)));
  if (!content.regular || !digestIf) return content;
  DigestKinds kinds = digestIf(content.size);
  if (!kinds.xxh128 && !kinds.sha256) return content;
  ContentDigest digest(kinds);
  // One buffer per thread, so that a check of many small files does not allocate and clear one
  // for each; 64 KiB, so that the copy out of the page cache and the hash over it stay in the
  // core's caches (a 128 KiB or larger buffer measured two to three times slower per byte).
  constexpr std::size_t kBufferSize = 64 * 1024;
  thread_local std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kBufferSize]);
  while (true) {
    ssize_t got = ::read(fd, buffer.get(), kBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) ThrowFileError("cannot read", path, errno);
    if (got == 0) break;
    digest.Update({buffer.get(), static_cast<std::size_t>(got)});
  }
  content.digest = digest.HexText();
  content.sha256 = digest.Sha256Text();
  return content;
}

std::string ContentDigest::OfFile(const std::string& path) {
  auto content = ReadFileContent(path, [](std::uint64_t) { return DigestKinds{}; });
  if (!content) ThrowFileError("cannot open", path, ENOENT);
  if (!content->regular) ThrowFileError("cannot read", path, EISDIR);
  return content->digest;
}

std::string ContentExpectation::Mismatch(const std::string& file, std::uint64_t size,
                                         const std::string& xxh128,
                                         const std::string& sha256) const {
  if (this->size && *this->size != size) {
    return file + ": expected " + std::to_string(*this->size) + " bytes, received " +
           std::to_string(size);
  }
  if (!this->sha256.empty()) {
    if (this->sha256 != sha256) {
      return file + ": expected SHA-256 " + this->sha256 + ", received " + sha256;
    }
    return {};
  }
  if (!this->digest.empty() && this->digest != xxh128) {
    return file + ": expected content digest " + this->digest + ", received " + xxh128;
  }
  return {};
}

}  // namespace engine
