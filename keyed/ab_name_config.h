// QuillmereAbNameConfig: hashed bundle names, and the main key they are hashed under.
//
// GetName hashes a logical bundle name under the main key; the names are cached for the process.
// The main-key members forward to the constant-string floor (strings/main_key.h), which
// finds, unwraps and caches the key in the shared-object registry under main_tea_key. Main
// thread only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "strings/main_key.h"

class QuillmereAbNameConfig {
 public:
  using Key = qm::MainKey;

  // The registry key of the unwrapped main key; the floor's own variable, so a change here is
  // the key the floor uses.
  static std::string& main_tea_key;
  // Logical name to hashed name, filled by GetName and never emptied.
  static std::map<std::string, std::string> _finalNames;

  // The main key, or nullptr when no key candidate unwraps. Throws std::bad_any_cast when the
  // registry holds another kind of object under main_tea_key.
  static Key mainTeaKey() { return qm::FindMainKey(); }

  // The hashed name of `abName`. Throws qm::MissingMainKeyError for a non-empty name while there is
  // no main key, qm::ConstTextError when the table's digit alphabet has fewer than 16 characters.
  static std::string GetName(const std::string& abName);
  static std::string BytesToHexString(std::span<const std::uint8_t> bytes);
  static std::string NameWithExt(const std::string& abName);

  // The 20 wrapped key bytes of a candidate text, or nothing when its length, markers or digits
  // are wrong. Exposed for the package build, which writes candidates.
  static std::optional<std::vector<std::uint8_t>> ParseCandidate(std::string_view candidate) {
    return qm::ParseKeyCandidate(candidate);
  }
};
