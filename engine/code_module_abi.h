// The table a code module exports so the player can find its types and methods.
//
// A module is a native shared library that defines one C function named by
// kCodeModuleListingSymbol, returning a pointer to a CodeModuleListing that stays valid while the
// module is loaded. Each listed method is a public static method without parameters; calling it
// through `invoke` runs it, and an exception it throws passes to the caller (the module and the
// player share one C++ runtime).
#pragma once

#include <cstdint>

extern "C" {

struct CodeModuleMethod {
  const char* name;
  void (*invoke)();
};

struct CodeModuleType {
  const char* fullName;  // namespace and type name joined by '.', e.g. "Game.Start"
  const CodeModuleMethod* methods;
  std::int32_t methodCount;
};

struct CodeModuleListing {
  std::int32_t abiVersion;  // kCodeModuleAbiVersion
  const CodeModuleType* types;
  std::int32_t typeCount;
};

using CodeModuleListingFunction = const CodeModuleListing* (*)();
}

namespace engine {

inline constexpr std::int32_t kCodeModuleAbiVersion = 1;
inline constexpr const char* kCodeModuleListingSymbol = "QuillmereCodeModuleListing";

}  // namespace engine
