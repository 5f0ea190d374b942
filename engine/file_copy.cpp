#include "engine/file_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace engine {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::filesystem::path LocalPathOfFileUrl(const std::string& url) {
  const std::string prefix = "file:///";
  if (url.rfind(prefix, 0) != 0) return {};
  std::string path = "/";
  for (std::size_t i = prefix.size(); i < url.size(); ++i) {
    char c = url[i];
    if (c == '?' || c == '#') return {};  // left to the general path, which knows these forms
    if (c == '%') {
      int high = i + 2 < url.size() ? HexValue(url[i + 1]) : -1;
      int low = i + 2 < url.size() ? HexValue(url[i + 2]) : -1;
      if (high < 0 || low < 0) return {};
      c = static_cast<char>(high * 16 + low);
      if (c == '\0') return {};
      i += 2;
    }
    path.push_back(c);
  }
  return path;
}

FileCopy::FileCopy(const std::filesystem::path& source, const std::filesystem::path& target)
    : target_path_(target) {
  source_ = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (source_ < 0) {
    source_failed_ = true;
    error_ = "cannot open " + source.string() + ": " + std::strerror(errno);
    return;
  }
  target_ = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (target_ < 0) error_ = "cannot write " + target.string() + ": " + std::strerror(errno);
}

FileCopy::~FileCopy() {
  Close();
}

std::uint64_t FileCopy::Step(std::uint64_t maxBytes) {
  if (!ok() || finished_) return 0;
  if (kernel_copy_) {
    ssize_t copied = ::copy_file_range(source_, nullptr, target_, nullptr, maxBytes, 0);
    if (copied > 0) return static_cast<std::uint64_t>(copied);
    if (copied == 0) {
      finished_ = true;
      return 0;
    }
    // File systems and kernels without it answer one of these before any byte was copied.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      error_ = "cannot write " + target_path_.string() + ": " + std::strerror(errno);
      return 0;
    }
    kernel_copy_ = false;
  }
  return ReadWrite(maxBytes);
}

std::uint64_t FileCopy::ReadWrite(std::uint64_t maxBytes) {
  std::vector<char> buffer(std::min<std::uint64_t>(maxBytes, 1u << 20));
  ssize_t got = ::read(source_, buffer.data(), buffer.size());
  if (got < 0) {
    source_failed_ = true;
    error_ = "cannot read the source of " + target_path_.string() + ": " + std::strerror(errno);
    return 0;
  }
  if (got == 0) {
    finished_ = true;
    return 0;
  }
  for (ssize_t done = 0; done < got;) {
    ssize_t put = ::write(target_, buffer.data() + done, static_cast<std::size_t>(got - done));
    if (put < 0) {
      if (errno == EINTR) continue;
      error_ = "cannot write " + target_path_.string() + ": " + std::strerror(errno);
      return 0;
    }
    done += put;
  }
  return static_cast<std::uint64_t>(got);
}

bool FileCopy::Close() {
  if (source_ >= 0) ::close(source_);
  source_ = -1;
  if (target_ >= 0 && ::close(target_) != 0 && ok()) {
    error_ = "cannot write " + target_path_.string() + ": " + std::strerror(errno);
  }
  target_ = -1;
  return ok();
}

}  // namespace engine
