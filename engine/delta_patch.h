// Delta patches: one zstd frame that rebuilds a new file from an old one. It is made in zstd's
// patch-from mode (the old content is the frame's reference prefix, long-distance matching on),
// so `zstd -d --patch-from=OLD PATCH` reads it too. The frame records the size it rebuilds and
// a checksum of the result, so a patch applied to another old content fails instead of
// producing wrong bytes.
//
// Applying decodes the frame in one pass straight into the caller's output buffer (for large
// files a mapped file, engine/mapped_file.h) with the reference and the patch read in place:
// memory is the three buffers' pages plus the decoder's fixed workspace of well under a
// megabyte, whatever the window the frame names. Stateless; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <vector>

namespace engine {

// A patch that is not a zstd frame, is damaged, does not fit its reference or rebuilds another
// size than the caller expects.
class PatchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compression level of patches made without another choice: patches are made once when a
// hot-fix is packed and fetched by every player, so a slow, thorough level pays off.
inline constexpr int kDefaultPatchLevel = 19;

// The patch that rebuilds `target` from `reference`. Throws PatchError when zstd fails.
std::vector<std::uint8_t> MakePatch(std::span<const std::uint8_t> reference,
                                    std::span<const std::uint8_t> target,
                                    int level = kDefaultPatchLevel);

// The size the patch rebuilds, read from its frame header. Throws PatchError when `patch` does
// not start with a whole zstd frame header or the header does not say.
std::uint64_t PatchedSize(std::span<const std::uint8_t> patch);

// Rebuilds into `output`, whose size must be PatchedSize(patch). Throws PatchError when the
// patch is damaged, names another reference or size, or its checksum does not match.
void ApplyPatch(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> patch,
                std::span<std::uint8_t> output);

}  // namespace engine
