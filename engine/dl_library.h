// The dynamic-loader back end of the engine: code modules, shared libraries opened from bytes
// through a memory file or a private temporary file (internal to engine/code_module.cpp), and
// the engine's own back-end modules, opened by path from beside the engine library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace engine {

// A library file that the loader refuses, or that lacks a symbol the engine needs from it.
class LibraryLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class LoadedLibrary {
 public:
  // Opens a library file with its symbols bound at once and kept out of the global scope.
  // Throws LibraryLoadError, naming the file and the loader's reason.
  static std::shared_ptr<LoadedLibrary> OpenFile(const std::filesystem::path& file);
  // The directory of the loaded library that holds `address`; empty when no library holds it.
  static std::filesystem::path DirectoryHolding(const void* address);
  // The address of `entryName` in the library `file`, which stays loaded for the rest of the
  // process. Throws LibraryLoadError when the file does not load or has no such symbol.
  static void* EntryOf(const std::filesystem::path& file, const char* entryName);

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

// The file that a library's bytes are written into, a piece at a time, before the loader opens
// it: a memory file, or a temporary file in a private directory that goes with this object.
// Every call throws CodeModuleError on failure.
// The engine's own back-end modules (libcurl, FreeType) are installed beside the engine library
// and opened the first time they are needed, so that a process that links the engine but never
// uses them does not load their libraries at start. This is the directory they are in.
std::filesystem::path EngineModuleDirectory();

class LibraryImage {
 public:
  // Nothing when the system has no memory files.
  static std::unique_ptr<LibraryImage> InMemoryFile();
  static std::unique_ptr<LibraryImage> InTemporaryFile();
  ~LibraryImage();
  LibraryImage(const LibraryImage&) = delete;
  LibraryImage& operator=(const LibraryImage&) = delete;

  void Append(std::span<const std::uint8_t> piece);
  // Opens what was written; the image takes no more pieces afterwards.
  std::shared_ptr<LoadedLibrary> Open();
  bool inMemoryFile() const { return in_memory_file_; }

 private:
  LibraryImage(int fd, bool inMemoryFile, std::filesystem::path dir, std::string path);
  int fd_;
  bool in_memory_file_;
  std::filesystem::path dir_;  // the temporary file's private directory, or empty
  std::string path_;           // the temporary file, or empty
};

}  // namespace engine
