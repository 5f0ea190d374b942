/*
 * Opens the directory once and looks up the names against that descriptor, in pieces spread over
 * threads by ParallelFor. Each index writes only its own slot of the result, so the threads need
 * no lock, and a slot left untouched reads as Missing.
 */
#include "engine/file_lookup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "engine/parallel_for.h"

namespace engine {

std::vector<FileLookup> LookUpFiles(const std::filesystem::path& directory, std::size_t count,
                                    const std::function<std::string_view(std::size_t)>& nameOf,
                                    unsigned threads) {
  std::vector<FileLookup> found(count);
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return found;
  // Pieces of many names keep the threads busy to the end without a shared counter step per
  // name.
  constexpr std::size_t kPiece = 512;
  try {
    // Rounds up to whole pieces: 10000 names make 20, the last covering 9728 to 9999. A count of 0
    // makes none.
    ParallelFor((count + kPiece - 1) / kPiece, threads, [&](std::size_t piece) {
      std::string name;
      std::size_t end = std::min(count, (piece + 1) * kPiece);
      for (std::size_t i = piece * kPiece; i < end; ++i) {
        // Copied because fstatat needs a terminated string, which a string_view does not promise;
        // the buffer is reused across the piece.
        name.assign(nameOf(i));
        struct stat status {};
        if (::fstatat(fd, name.c_str(), &status, 0) != 0) continue;
        if (S_ISREG(status.st_mode)) {
          found[i] = {FileLookup::Kind::Regular, static_cast<std::uint64_t>(status.st_size)};
        } else {
          found[i].kind = FileLookup::Kind::Other;
        }
      }
    });
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  return found;
}

}  // namespace engine
