// Reading a code module's listing without loading the module into this process: a forked child
// loads the bytes as CodeModule::Load does and sends back the names of the listed types and
// methods. Code that crashes, hangs or changes process state while it loads harms only the child,
// so a build tool can check a module before it packs it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/code_module.h"

namespace engine {

struct ListedCodeType {
  std::string fullName;
  std::vector<std::string> methods;
};

// The module's types with their methods, in listing order. Throws CodeModuleError with the reason
// when the bytes do not load (not a shared library, unresolved symbols), export no valid listing,
// or the child dies or takes longer than `timeoutSeconds`.
std::vector<ListedCodeType> ProbeCodeModule(std::span<const std::uint8_t> bytes,
                                            double timeoutSeconds = 60);

}  // namespace engine
