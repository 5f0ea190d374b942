// The main key: found among the built-in text assets as a wrapped key candidate, unwrapped with
// the build's wrapping key and cached in the shared-object registry. QuillmereAbNameConfig's
// main-key members forward here. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

using MainKey = std::shared_ptr<const std::vector<std::uint8_t>>;

// Work that needs the main key was asked for while no key candidate unwraps.
class MissingMainKeyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The registry key of the unwrapped main key ("main_tea_key").
extern std::string mainKeyRegistryKey;

// The main key, or nullptr when no key candidate unwraps. Throws std::bad_any_cast when the
// registry holds another kind of object under the registry key.
MainKey FindMainKey();
// The 20 wrapped key bytes of a candidate text, or nothing when its length, markers or digits
// are wrong. Exposed for the package build, which writes candidates.
std::optional<std::vector<std::uint8_t>> ParseKeyCandidate(std::string_view candidate);
// Why a candidate text does not parse ("41 characters instead of 42", ...), or the empty text
// when it does (it may still fail to unwrap).
std::string KeyCandidateFault(std::string_view candidate);

}  // namespace qm
