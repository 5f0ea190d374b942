// Code modules: native shared libraries loaded from bytes at run time, and the types and
// public static methods they list (see engine/code_module_abi.h for what a module exports).
//
// CodeModule::Load copies the bytes into an anonymous memory file (or, where the system has
// none, a private temporary file) and opens it with the dynamic loader, so the bytes never need
// a final name on disk; CodeModuleImage does the same for bytes that arrive a piece at a time. A
// loaded module's code stays mapped for the rest of the process (objects it made may outlive the
// module object); every load is a copy of its own. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/object.h"

namespace engine {

class LoadedLibrary;
class LibraryImage;

// The bytes are not a loadable module, or the module lacks its listing.
class CodeModuleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CodeMethod {
 public:
  CodeMethod(std::string name, void (*invoke)()) : name_(std::move(name)), invoke_(invoke) {}
  const std::string& name() const { return name_; }
  // Runs the method; its exceptions pass to the caller.
  void Invoke() const { invoke_(); }

 private:
  std::string name_;
  void (*invoke_)();
};

class CodeType {
 public:
  CodeType(std::string fullName, std::vector<CodeMethod> methods)
      : full_name_(std::move(fullName)), methods_(std::move(methods)) {}
  const std::string& fullName() const { return full_name_; }
  // The public static method of this name, or nullptr.
  const CodeMethod* GetMethod(const std::string& name) const;
  const std::vector<CodeMethod>& methods() const { return methods_; }

 private:
  std::string full_name_;
  std::vector<CodeMethod> methods_;
};

class CodeModule : public Object {
 public:
  // How the bytes reach the dynamic loader.
  enum class Source { MemoryFile, TemporaryFile };

  // Loads a module from its bytes: through a memory file, or a private temporary file where
  // memory files are missing. Throws CodeModuleError when the bytes do not load or list nothing.
  static Handle<CodeModule> Load(std::span<const std::uint8_t> bytes);
  // The same through one chosen source; throws CodeModuleError when that source is unavailable.
  static Handle<CodeModule> Load(std::span<const std::uint8_t> bytes, Source source);

  CodeModule(std::shared_ptr<LoadedLibrary> library, std::vector<CodeType> types);
  ~CodeModule() override;

  // The type with this full name, or nullptr.
  const CodeType* GetType(const std::string& fullName) const;
  const std::vector<CodeType>& types() const { return types_; }
  Source source() const;

  // How many modules this process has loaded so far.
  static int LoadCount();

 private:
  std::shared_ptr<LoadedLibrary> library_;
  std::vector<CodeType> types_;
};

// A module's bytes on their way to the loader, written a piece at a time into the file it will
// open, so that a module never has to be whole in memory. Nothing of it runs before Load.
class CodeModuleImage {
 public:
  // Through a memory file, or a private temporary file where the system has none. Throws
  // CodeModuleError, as the other calls do.
  CodeModuleImage();
  ~CodeModuleImage();
  CodeModuleImage(const CodeModuleImage&) = delete;
  CodeModuleImage& operator=(const CodeModuleImage&) = delete;

  void Append(std::span<const std::uint8_t> piece);
  // Loads what was appended, as CodeModule::Load does; the image takes no more pieces after.
  Handle<CodeModule> Load();

 private:
  std::unique_ptr<LibraryImage> image_;
};

}  // namespace engine
