#include "testsupport/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace qmtest {

namespace {

std::string SizeOption(std::uint64_t bytes) {
  return "size=" + std::to_string(bytes);
}

}  // namespace

std::string SmallDisk::Unavailable() {
  return ::geteuid() == 0 ? std::string() : "mounting a file system needs root";
}

SmallDisk::SmallDisk(const std::filesystem::path& dir, std::uint64_t bytes) : dir_(dir) {
  std::filesystem::create_directories(dir_);
  if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, SizeOption(bytes).c_str()) != 0) {
    throw std::runtime_error("mount a tmpfs over " + dir_.string() + ": " + std::strerror(errno));
  }
}

SmallDisk::~SmallDisk() {
  ::umount2(dir_.c_str(), MNT_DETACH);
}

void SmallDisk::Resize(std::uint64_t bytes) {
  if (::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, SizeOption(bytes).c_str()) != 0) {
    throw std::runtime_error("resize " + dir_.string() + ": " + std::strerror(errno));
  }
}

std::uint64_t SmallDisk::Fill(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("fill " + file.string() + ": " + std::strerror(errno));
  std::vector<char> block(4096, 'x');
  std::uint64_t written = 0;
  for (;;) {
    ssize_t put = ::write(fd, block.data(), block.size());
    if (put <= 0) break;
    written += static_cast<std::uint64_t>(put);
  }
  ::close(fd);
  return written;
}

}  // namespace qmtest
