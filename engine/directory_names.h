// DirectoryNames: the names in one directory, read in one listing, so that a file test for many
// names costs one pass over the directory rather than a file-system call per name. A name counts
// when its entry is anything but a link whose target is gone (links are followed, as a file test
// follows them). The listing is a snapshot; it does not follow later changes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace engine {

class DirectoryNames {
 public:
  // Lists `directory` through the reading file back end (engine/file_backend.h); a directory that
  // is missing or cannot be read lists nothing.
  explicit DirectoryNames(const std::filesystem::path& directory);
  DirectoryNames(const DirectoryNames&) = delete;
  DirectoryNames& operator=(const DirectoryNames&) = delete;
  DirectoryNames(DirectoryNames&&) = default;
  DirectoryNames& operator=(DirectoryNames&&) = default;

  bool contains(std::string_view name) const { return names_.contains(name); }
  std::size_t size() const { return names_.size(); }
  // False when the directory could not be opened, so that its empty listing says nothing.
  bool opened() const { return opened_; }

 private:
  bool opened_ = false;
  // Every name, each followed by a zero byte; the set views into it (a vector keeps its buffer
  // when moved, where a short string would not).
  std::vector<char> text_;
  std::unordered_set<std::string_view> names_;
};

// The POSIX listing that FileBackend::ListNames gives unless a back end replaces it.
bool ListPosixDirectory(const std::filesystem::path& directory, std::vector<char>& names);

}  // namespace engine
