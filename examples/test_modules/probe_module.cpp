// A code module for the player's and the launcher's tests. Its one type and method names come
// from the build (PROBE_TYPE, PROBE_METHOD); each call of the method writes one engine log line
// that also says whether the text-rendering settings loader was installed by then, and the
// method "Throw" throws, so tests can see what was invoked and when.
#include <stdexcept>
#include <string>

#include "engine/code_module_abi.h"
#include "engine/log.h"
#include "engine/text_settings.h"

namespace {

int calls = 0;

void Entry() {
  ++calls;
  bool loader = static_cast<bool>(engine::TextSettings::loader());
  engine::Log::Info("probe module entry " + std::to_string(calls) + " loader " +
                    (loader ? "installed" : "absent"));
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
