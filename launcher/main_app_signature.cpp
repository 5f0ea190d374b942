// The launcher's check of a game module's signature before any of its code is loaded: the
// build's trusted module-signing keys, checked by the module signature of crypto/.
#include "crypto/module_signature.h"
#include "launcher/quillmere_main_app.h"
#include "strings/build_keys.h"

namespace {

const std::vector<qm::TrustedKey>& TrustedModuleKeys() {
  static const std::vector<qm::TrustedKey> keys =
      qm::TrustKeys(QuillmereMain::BuildKeys::ModuleSigningPublicKeys());
  return keys;
}

}  // namespace

bool QuillmereMainApp::VerifyModuleSignature(std::span<const std::uint8_t> module,
                                             std::span<const std::uint8_t> signature) {
  // A build without a signing key accepts no module at all.
  return qm::VerifyModuleSignature(module, signature, TrustedModuleKeys(),
                                   QuillmereMain::BuildKeys::GameId());
}

bool QuillmereMainApp::VerifyModuleSignature(const std::array<std::uint8_t, 32>& digest,
                                             std::span<const std::uint8_t> signature) {
  return qm::VerifyModuleDigestSignature(digest, signature, TrustedModuleKeys(),
                                         QuillmereMain::BuildKeys::GameId());
}
