// The dynamic-loader back end of code modules: a shared library opened from bytes through a
// memory file or a private temporary file. Internal to engine/code_module.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace engine {

class LoadedLibrary {
 public:
  // Opens the bytes through an anonymous memory file; nullptr when the system has none.
  // Throws CodeModuleError when the loader refuses the bytes.
  static std::shared_ptr<LoadedLibrary> OpenFromMemoryFile(std::span<const std::uint8_t> bytes);
  // Opens the bytes through a temporary file in a private directory, removed right after.
  static std::shared_ptr<LoadedLibrary> OpenFromTemporaryFile(std::span<const std::uint8_t> bytes);

  // Keeps the library loaded for the rest of the process; see the destructor.
  explicit LoadedLibrary(void* handle, bool fromMemoryFile)
      : handle_(handle), from_memory_file_(fromMemoryFile) {}
  ~LoadedLibrary();
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;

  // The address of an exported symbol, or nullptr.
  void* Symbol(const char* name) const;
  bool fromMemoryFile() const { return from_memory_file_; }

 private:
  void* handle_;
  bool from_memory_file_;
};

}  // namespace engine
