#include "engine/large_buffer.h"

#include <sys/mman.h>

namespace engine {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
}  // namespace

void OfferHugePages(void* data, std::size_t size) {
  auto begin = reinterpret_cast<std::uintptr_t>(data);
  auto first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  auto last = (begin + size) & ~(kHugePage - 1);
  // A failure (a kernel without huge pages) leaves an ordinary buffer, which is still correct.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void ReserveForFill(std::vector<std::uint8_t>& buffer, std::size_t capacity) {
  if (capacity <= buffer.capacity()) return;
  buffer.reserve(capacity);
  // Only pages past the bytes already held, so that pages in use are never advised.
  OfferHugePages(buffer.data() + buffer.size(), buffer.capacity() - buffer.size());
}

}  // namespace engine
