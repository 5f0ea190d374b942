#include "engine/directory_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "engine/file_backend.h"

namespace engine {

namespace {

// Whether the entry `name` of the open directory `fd` counts: anything but a dangling link.
bool Counts(int fd, const dirent& entry) {
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return true;
  struct stat status {};
  if (entry.d_type == DT_UNKNOWN) {
    if (::fstatat(fd, entry.d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISLNK(status.st_mode)) return true;
  }
  return ::fstatat(fd, entry.d_name, &status, 0) == 0;
}

}  // namespace

bool ListPosixDirectory(const std::filesystem::path& directory, std::vector<char>& names) {
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) return false;
  int fd = ::dirfd(listing);
  for (const dirent* entry = ::readdir(listing); entry != nullptr; entry = ::readdir(listing)) {
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    if (!Counts(fd, *entry)) continue;
    names.insert(names.end(), entry->d_name, entry->d_name + std::strlen(entry->d_name) + 1);
  }
  ::closedir(listing);
  return true;
}

DirectoryNames::DirectoryNames(const std::filesystem::path& directory) {
  opened_ = ReadingFileBackend()->ListNames(directory, text_);
  // The views are taken once the text no longer grows.
  std::size_t count = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\0'));
  names_.reserve(count);
  for (const char* name = text_.data(); name != text_.data() + text_.size();) {
    std::string_view view(name);
    names_.insert(view);
    name += view.size() + 1;
  }
}

}  // namespace engine
