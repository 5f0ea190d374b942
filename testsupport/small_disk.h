// SmallDisk: a real file system of a chosen size mounted over a directory for a test's lifetime,
// so that a full disk is the kernel's own ENOSPC and two mounts are two file systems that refuse
// hard links between them, not a stand-in: a tmpfs, or an XFS image with copy-on-write clones
// (reflink) on a loop device. Mounting needs root (and the XFS tools for the second kind);
// Unavailable says why a test must skip.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace qmtest {

class SmallDisk {
 public:
  enum class Kind { Tmpfs, CopyOnWrite };

  // Why no small disk of that kind can be mounted here, or empty when one can.
  static std::string Unavailable(Kind kind = Kind::Tmpfs);

  // Mounts a file system of `bytes` over `dir` (made if missing); an XFS image lies beside `dir`
  // as DIR.img until the disk is unmounted. Throws std::runtime_error.
  SmallDisk(const std::filesystem::path& dir, std::uint64_t bytes, Kind kind = Kind::Tmpfs);
  ~SmallDisk();  // unmounts, even while files in it are open
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  // Grows or shrinks a tmpfs, keeping its files; throws std::runtime_error.
  void Resize(std::uint64_t bytes);
  // Writes `file` (inside the mount) until the disk is full; the bytes it took.
  std::uint64_t Fill(const std::filesystem::path& file);

 private:
  std::filesystem::path dir_;
  std::filesystem::path image_;  // the XFS image, if any
};

}  // namespace qmtest
