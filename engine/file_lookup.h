// LookUpFiles: what many names in one directory are, each looked up relative to the directory's
// own descriptor (no walk of its path per name) on several threads. For a registry build that
// checks the size of every bundle file of a large catalogue: one look-up per file is unavoidable,
// and on one thread they dominate the build. A link counts as what it points at; a link whose
// target is gone counts as missing, as does every name when the directory cannot be opened.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace engine {

struct FileLookup {
  enum class Kind : std::uint8_t { Missing, Regular, Other };
  Kind kind = Kind::Missing;
  std::uint64_t size = 0;  // for a regular file
};

// The look-up of `nameOf(i)` for each i in [0, count), in that order, on up to `threads` threads
// (0: as many as pay). A name must be a plain file name; `nameOf` may be called from any of the
// threads at once.
std::vector<FileLookup> LookUpFiles(const std::filesystem::path& directory, std::size_t count,
                                    const std::function<std::string_view(std::size_t)>& nameOf,
                                    unsigned threads = 0);

}  // namespace engine
