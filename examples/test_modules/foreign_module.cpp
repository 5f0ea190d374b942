// A code module built with the ARM64 cross compiler, for the tests that pack a module of another
// architecture than the tool's. It stands alone (no engine library), since it is never loaded.
#include "engine/code_module_abi.h"

namespace {

void Entry() {}

const CodeModuleMethod kMethods[] = {{FOREIGN_METHOD, &Entry}};
const CodeModuleType kTypes[] = {{FOREIGN_TYPE, kMethods, 1}};
const CodeModuleListing kListing = {engine::kCodeModuleAbiVersion, kTypes, 1};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CodeModuleListing*
QuillmereCodeModuleListing() {
  return &kListing;
}
