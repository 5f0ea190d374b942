// The main key: finding, unwrapping and caching it.
#include "strings/main_key.h"

#include <any>

#include "crypto/xxtea.h"
#include "engine/resources.h"
#include "strings/build_keys.h"
#include "strings/const_strings.h"
#include "strings/share_object.h"

namespace {
constexpr std::size_t kCandidateLength = 42;
constexpr std::size_t kFirstMarkerAt = 28;
constexpr std::size_t kSecondMarkerAt = 31;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

namespace qm {

std::string mainKeyRegistryKey = "main_tea_key";

std::string KeyCandidateFault(std::string_view candidate) {
  using QuillmereMain::BuildKeys::FirstMarker;
  using QuillmereMain::BuildKeys::SecondMarker;
  if (candidate.size() != kCandidateLength) {
    return std::to_string(candidate.size()) + " characters instead of " +
           std::to_string(kCandidateLength);
  }
  if (candidate[kFirstMarkerAt] != FirstMarker() || candidate[kSecondMarkerAt] != SecondMarker()) {
    return "its markers are not at positions " + std::to_string(kFirstMarkerAt) + " and " +
           std::to_string(kSecondMarkerAt);
  }
  if (!ParseKeyCandidate(candidate)) return "a character that is not a lowercase hexadecimal digit";
  return {};
}

std::optional<std::vector<std::uint8_t>> ParseKeyCandidate(std::string_view candidate) {
  using QuillmereMain::BuildKeys::FirstMarker;
  using QuillmereMain::BuildKeys::SecondMarker;
  if (candidate.size() != kCandidateLength || candidate[kFirstMarkerAt] != FirstMarker() ||
      candidate[kSecondMarkerAt] != SecondMarker()) {
    return std::nullopt;
  }
  std::string digits;
  digits.reserve(40);
  digits.append(candidate.substr(0, kFirstMarkerAt));
  digits.append(candidate.substr(kFirstMarkerAt + 1, kSecondMarkerAt - kFirstMarkerAt - 1));
  digits.append(candidate.substr(kSecondMarkerAt + 1));
  // Only lowercase digits are hexadecimal here; anything else cannot be a wrapped key.
  std::vector<std::uint8_t> bytes;
  bytes.reserve(20);
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int high = DigitValue(digits[i]);
    int low = DigitValue(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return bytes;
}

}  // namespace qm

namespace {

// Unwraps `candidate` into the registry; true when it held a valid wrapped key.
bool Unwrap(std::string_view candidate) {
  auto wrapped = qm::ParseKeyCandidate(candidate);
  if (!wrapped) return false;
  const auto& wrapping = QuillmereMain::BuildKeys::WrappingKey();
  auto key = QuillmereMainTea::Decrypt(*wrapped,
                                       std::vector<std::uint8_t>(wrapping.begin(), wrapping.end()));
  if (!key) {
    // The key is recorded with no object, so the next call searches again.
    QuillmereMainShareObject::Add(qm::mainKeyRegistryKey, std::any());
    return false;
  }
  QuillmereMainShareObject::Add(
      qm::mainKeyRegistryKey,
      qm::MainKey(std::make_shared<const std::vector<std::uint8_t>>(std::move(*key))));
  return true;
}

}  // namespace

namespace qm {

MainKey FindMainKey() {
  std::any cached = QuillmereMainShareObject::Get(mainKeyRegistryKey);
  if (cached.has_value()) return std::any_cast<MainKey>(cached);
  const std::string& name = ConstFileName();
  auto dedicated = engine::Resources::Load(name + name);
  bool found = dedicated && Unwrap(dedicated->text());
  if (!found) {
    for (const auto& asset : engine::Resources::LoadAll()) {
      if (Unwrap(asset->name())) {
        found = true;
        break;
      }
    }
  }
  if (!found) return nullptr;
  return std::any_cast<MainKey>(QuillmereMainShareObject::Get(mainKeyRegistryKey));
}

}  // namespace qm
