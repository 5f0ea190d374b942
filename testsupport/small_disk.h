// SmallDisk: a real file system of a chosen size (a tmpfs) mounted over a directory for a test's
// lifetime, so that a full disk is the kernel's own ENOSPC and two mounts are two file systems
// that refuse hard links between them, not a stand-in. Mounting needs root; Unavailable says why
// a test must skip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qmtest {

class SmallDisk {
 public:
  // Why no small disk can be mounted here, or empty when one can.
  static std::string Unavailable();

  // Mounts a file system of `bytes` over `dir` (made if missing); throws std::runtime_error.
  SmallDisk(const std::filesystem::path& dir, std::uint64_t bytes);
  ~SmallDisk();  // unmounts, even while files in it are open
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Grows or shrinks it, keeping its files; throws std::runtime_error.
  void Resize(std::uint64_t bytes);
  // Writes `file` (inside the mount) until the disk is full; the bytes it took.
  std::uint64_t Fill(const std::filesystem::path& file);

 private:
  std::filesystem::path dir_;
};

}  // namespace qmtest
