// Patch application on a small reference and an arbitrary patch: the rebuilt bytes or
// PatchError, never a fault, a write outside the output or a result of another size. The input's
// first byte gives the reference's length (up to 255 bytes), the rest is the patch. A patch that
// names more than a megabyte is only asked its size, as the download step refuses what does not
// match the catalogue before it maps an output.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/delta_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t reference_size = std::min<std::size_t>(data[0], size - 1);
  std::span<const std::uint8_t> reference(data + 1, reference_size);
  std::span<const std::uint8_t> patch(data + 1 + reference_size, size - 1 - reference_size);
  std::uint64_t patched_size = 0;
  try {
    patched_size = engine::PatchedSize(patch);
  } catch (const engine::PatchError&) {
    return 0;
  }
  if (patched_size > (1u << 20)) return 0;
  // Exactly sized, so that AddressSanitizer sees any write past the end.
  std::vector<std::uint8_t> output(patched_size);
  try {
    engine::ApplyPatch(reference, patch, output);
  } catch (const engine::PatchError&) {
    return 0;
  }
  // A patch that applied rebuilds the same bytes every time.
  std::vector<std::uint8_t> again(patched_size);
  engine::ApplyPatch(reference, patch, again);
  if (again != output) __builtin_trap();
  // The wrong size is refused.
  std::vector<std::uint8_t> larger(patched_size + 1);
  try {
    engine::ApplyPatch(reference, patch, larger);
    __builtin_trap();
  } catch (const engine::PatchError&) {
  }
  return 0;
}
