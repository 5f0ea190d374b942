// CryptoError: the cryptographic library failed a step that valid input never fails (a digest, the
// secure random generator), so the result cannot be given.
#pragma once

#include <stdexcept>

namespace qm {

class CryptoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qm
