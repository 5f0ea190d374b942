// A code module for the player's and the launcher's tests. Its one type and method names come
// from the build (PROBE_TYPE, PROBE_METHOD); each call of the method writes one engine log line,
// and the method "Throw" throws, so tests can see what was invoked.
#include <stdexcept>
#include <string>

#include "engine/code_module_abi.h"
#include "engine/log.h"

namespace {

int calls = 0;

void Entry() {
  ++calls;
  engine::Log::Info("probe module entry " + std::to_string(calls));
}

void Throw() {
  throw std::runtime_error("probe module failure");
}

const CodeModuleMethod kMethods[] = {{PROBE_METHOD, &Entry}, {"Throw", &Throw}};
const CodeModuleType kTypes[] = {{PROBE_TYPE, kMethods, 2}, {"Probe.Empty", nullptr, 0}};
const CodeModuleListing kListing = {engine::kCodeModuleAbiVersion, kTypes, 2};

}  // namespace

extern "C" __attribute__((visibility("default"))) const CodeModuleListing*
QuillmereCodeModuleListing() {
  return &kListing;
}
