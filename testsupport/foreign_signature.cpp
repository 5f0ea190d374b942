#include "testsupport/foreign_signature.h"

#include "crypto/ed25519.h"

namespace qmtest {

std::vector<std::uint8_t> SignWithAnotherKey(const std::vector<std::uint8_t>& bytes) {
  return qm::Ed25519PrivateKey::Generate().Sign(bytes);
}

}  // namespace qmtest
