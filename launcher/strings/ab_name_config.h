// QuillmereAbNameConfig: the main key and hashed bundle names.
//
// mainTeaKey finds the wrapped main key (a 42-character key candidate) among the built-in text
// assets, unwraps it with the build's wrapping key and caches it in the shared-object registry
// under main_tea_key. GetName hashes a logical bundle name under that key (implemented with the
// other ciphers). Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QuillmereAbNameConfig {
 public:
  using Key = std::shared_ptr<const std::vector<std::uint8_t>>;

  // The registry key of the unwrapped main key.
  static std::string main_tea_key;
  // Logical name to hashed name, filled by GetName and never emptied.
  static std::map<std::string, std::string> _finalNames;

  // The main key, or nullptr when no key candidate unwraps. Throws std::bad_any_cast when the
  // registry holds another kind of object under main_tea_key.
  static Key mainTeaKey();

  static std::string GetName(const std::string& abName);
  static std::string BytesToHexString(std::span<const std::uint8_t> bytes);
  static std::string NameWithExt(const std::string& abName);

  // The 20 wrapped key bytes of a candidate text, or nothing when its length, markers or digits
  // are wrong. Exposed for the package build, which writes candidates.
  static std::optional<std::vector<std::uint8_t>> ParseCandidate(std::string_view candidate);

 private:
  // Unwraps `candidate` into the registry; true when it held a valid wrapped key.
  static bool Unwrap(std::string_view candidate);
};
