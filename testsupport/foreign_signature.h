// SignWithAnotherKey: an Ed25519 signature made with a key created for the call, so by no key the
// build knows; tests use it to show that a well-formed signature by a stranger is refused.
#pragma once

#include <cstdint>
#include <vector>

namespace qmtest {

// Throws qm::CryptoError when OpenSSL cannot make the key or the signature.
std::vector<std::uint8_t> SignWithAnotherKey(const std::vector<std::uint8_t>& bytes);

}  // namespace qmtest
