// The launcher's check of a game module's signature before any of its code is loaded: the
// build's module-signing public key, checked by the module signature of crypto/.
#include <string_view>
#include <vector>

#include "crypto/module_signature.h"
#include "launcher/quillmere_main_app.h"
#include "launcher/strings/build_keys.h"

namespace {

std::vector<std::uint8_t> DecodeHex(std::string_view hex) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::uint8_t> out;
  if (hex.size() % 2 != 0) return {};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    int high = nibble(hex[i]);
    int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return {};
    out.push_back(static_cast<std::uint8_t>(high * 16 + low));
  }
  return out;
}

}  // namespace

bool QuillmereMainApp::VerifyModuleSignature(std::span<const std::uint8_t> module,
                                             std::span<const std::uint8_t> signature) {
  // A build without a signing key accepts no module at all.
  std::vector<std::uint8_t> public_key =
      DecodeHex(QuillmereMain::BuildKeys::ModuleSigningPublicKeyHex());
  return qm::VerifyModuleSignature(module, signature, public_key);
}
