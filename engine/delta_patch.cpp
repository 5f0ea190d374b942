/*
 * Builds and applies zstd patches by attaching the old content to a context as a prefix that
 * matches can point into. MakePatch and ApplyPatch must attach the same bytes, since the frame
 * refers to the old content without carrying it. PatchedSize reads the frame header, and
 * ApplyPatch asks it first, so that a wrong output length is refused before decoding. zstd's error
 * codes pass through Check, which turns them into PatchError.
 */
#include "engine/delta_patch.h"

#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <memory>
#include <string>

namespace engine {

namespace {

struct CContextFree {
  void operator()(ZSTD_CCtx* context) const { ZSTD_freeCCtx(context); }
};
struct DContextFree {
  void operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }
};

void Check(std::size_t code, const char* what) {
  if (ZSTD_isError(code)) {
    throw PatchError(std::string(what) + ": " + ZSTD_getErrorName(code));
  }
}

// The smallest window that reaches from the end of the target back to the start of the
// reference, so every old byte stays matchable: zstd's own rule for patch-from.
int WindowLogFor(std::uint64_t referenceSize, std::uint64_t targetSize) {
  std::uint64_t span = referenceSize + targetSize;
  // With 300000 old and 300003 new bytes the span is 600003: 2^19 is 524288 and too short, so the
  // result is 20. A span above the largest window is capped, not refused.
  int log = ZSTD_WINDOWLOG_MIN;
  while (log < ZSTD_WINDOWLOG_MAX && (std::uint64_t{1} << log) < span) ++log;
  return log;
}

}  // namespace

std::vector<std::uint8_t> MakePatch(std::span<const std::uint8_t> reference,
                                    std::span<const std::uint8_t> target, int level) {
  std::unique_ptr<ZSTD_CCtx, CContextFree> context(ZSTD_createCCtx());
  if (!context) throw PatchError("cannot create a zstd compression context");
  ZSTD_CCtx* cctx = context.get();
  int windowLog = WindowLogFor(reference.size(), target.size());
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level), "compression level");
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1), "long matching");
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, windowLog), "window");
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_checksumFlag, 1), "checksum");
  // PatchedSize depends on this field; zstd can fill it in because ZSTD_compress2 gets the whole
  // target in one call.
  Check(ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1), "content size");
  if (!reference.empty()) {
    // zstd keeps a pointer, not a copy, and uses the prefix for the next frame only, so the
    // reference must stay alive through ZSTD_compress2.
    Check(ZSTD_CCtx_refPrefix(cctx, reference.data(), reference.size()), "reference");
  }
  // The worst-case size, so that even content that does not compress fits; the spare room is cut
  // off below.
  std::vector<std::uint8_t> patch(ZSTD_compressBound(target.size()));
  std::size_t size = ZSTD_compress2(cctx, patch.data(), patch.size(), target.data(), target.size());
  Check(size, "making the patch");
  patch.resize(size);
  patch.shrink_to_fit();
  return patch;
}

std::uint64_t PatchedSize(std::span<const std::uint8_t> patch) {
  unsigned long long size = ZSTD_getFrameContentSize(patch.data(), patch.size());
  // Both special results are huge unsigned numbers that would otherwise pass for sizes; zero is a
  // valid size, that of an empty target.
  if (size == ZSTD_CONTENTSIZE_ERROR) throw PatchError("the patch is not a zstd frame");
  if (size == ZSTD_CONTENTSIZE_UNKNOWN) {
    throw PatchError("the patch does not say the size it rebuilds");
  }
  return size;
}

void ApplyPatch(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> patch,
                std::span<std::uint8_t> output) {
  if (PatchedSize(patch) != output.size()) {
    throw PatchError("the patch rebuilds " + std::to_string(PatchedSize(patch)) +
                     " bytes, not the " + std::to_string(output.size()) + " expected");
  }
  std::unique_ptr<ZSTD_DCtx, DContextFree> context(ZSTD_createDCtx());
  if (!context) throw PatchError("cannot create a zstd decompression context");
  ZSTD_DCtx* dctx = context.get();
  // The window a patch names spans its reference; decoding into the whole output allocates
  // nothing for it, so any window zstd allows is accepted.
  Check(ZSTD_DCtx_setParameter(dctx, ZSTD_d_windowLogMax, ZSTD_WINDOWLOG_MAX), "window");
  if (!reference.empty()) {
    Check(ZSTD_DCtx_refPrefix(dctx, reference.data(), reference.size()), "reference");
  }
  std::size_t size =
      ZSTD_decompressDCtx(dctx, output.data(), output.size(), patch.data(), patch.size());
  Check(size, "applying the patch");
  if (size != output.size()) {
    throw PatchError("the patch rebuilt " + std::to_string(size) + " bytes, not " +
                     std::to_string(output.size()));
  }
}

}  // namespace engine
