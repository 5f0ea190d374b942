// The SHA-256 helpers (engine/sha256.h) under the system's own namespace: they live in the
// player layer, whose transfers check SHA-256 digests while the bytes stream, and are the same
// functions here.
#pragma once

#include "engine/sha256.h"

namespace qm {

using engine::DigestError;
using engine::Sha256;
using engine::Sha256Digest;
using engine::Sha256Hex;

}  // namespace qm
