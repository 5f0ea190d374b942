// ReserveForFill: room in a byte vector for a large result that is about to be written once from
// start to end (a copy, a decryption's output, a whole file). A fresh allocation of many
// megabytes is backed by the kernel one 4 KiB page at a time on first touch, and under a
// hypervisor each of those faults costs microseconds, so filling such a buffer can take several
// times longer than the copy itself. The whole 2 MiB pages inside the new buffer are therefore
// offered to the kernel as huge pages, which turns thousands of faults into a few. Only the
// capacity changes; the content and the bytes later written are exactly as with reserve().
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace engine {

// buffer.reserve(capacity), plus the huge-page advice for the newly allocated pages. The advice
// is a hint: where the kernel has no huge pages to give, the buffer is an ordinary one.
void ReserveForFill(std::vector<std::uint8_t>& buffer, std::size_t capacity);

// The same advice for the whole 2 MiB pages inside `size` bytes at `data`, a fresh allocation
// none of whose bytes are in use yet.
void OfferHugePages(void* data, std::size_t size);

}  // namespace engine
