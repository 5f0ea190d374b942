#include "testsupport/small_disk.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace qmtest {

namespace {

std::string SizeOption(std::uint64_t bytes) {
  return "size=" + std::to_string(bytes);
}

}  // namespace

std::string SmallDisk::Unavailable(Kind kind) {
  if (::geteuid() != 0) return "mounting a file system needs root";
  std::error_code error;
  if (kind == Kind::CopyOnWrite && !std::filesystem::exists("/usr/sbin/mkfs.xfs", error)) {
    return "no mkfs.xfs to make a file system with copy-on-write clones (Debian's xfsprogs)";
  }
  if (kind == Kind::CopyOnWrite && !std::filesystem::exists("/dev/loop-control", error)) {
    return "no loop devices to mount a file system image on";
  }
  return {};
}

SmallDisk::SmallDisk(const std::filesystem::path& dir, std::uint64_t bytes, Kind kind) : dir_(dir) {
  std::filesystem::create_directories(dir_);
  if (kind == Kind::Tmpfs) {
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, SizeOption(bytes).c_str()) != 0) {
      throw std::runtime_error("mount a tmpfs over " + dir_.string() + ": " + std::strerror(errno));
    }
    return;
  }
  image_ = dir_.string() + ".img";
  // A sparse image: the file system takes only the blocks it writes.
  { std::ofstream(image_, std::ios::binary); }
  std::filesystem::resize_file(image_, bytes);
  std::string make = "/usr/sbin/mkfs.xfs -q -m reflink=1 '" + image_.string() + "' 2>&1";
  std::string mount = "mount -o loop '" + image_.string() + "' '" + dir_.string() + "' 2>&1";
  for (const auto& command : {make, mount}) {
    if (std::system(command.c_str()) != 0) {
      std::filesystem::remove(image_);
      throw std::runtime_error("could not run: " + command);
    }
  }
}

SmallDisk::~SmallDisk() {
  ::umount2(dir_.c_str(), MNT_DETACH);
  std::error_code ignored;
  if (!image_.empty()) std::filesystem::remove(image_, ignored);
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
