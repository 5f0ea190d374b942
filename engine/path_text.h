// PathText: a path as the C libraries that take a file name as `const char*` want it (libzip,
// SQLite), in UTF-8. path::c_str() is the system's own string type, which is wide on Windows, so
// every such call goes through this one conversion.
#pragma once

#include <filesystem>
#include <string>

namespace engine {

inline std::string PathText(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

}  // namespace engine
