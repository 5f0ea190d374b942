#include "engine/large_buffer.h"

#include <sys/mman.h>

namespace engine {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
}  // namespace

void ReserveForFill(std::vector<std::uint8_t>& buffer, std::size_t capacity) {
  if (capacity <= buffer.capacity()) return;
  buffer.reserve(capacity);
  auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  // Only pages past the bytes already held, so that pages in use are never advised.
  auto first = (begin + buffer.size() + kHugePage - 1) & ~(kHugePage - 1);
  auto last = (begin + buffer.capacity()) & ~(kHugePage - 1);
  // A failure (a kernel without huge pages) leaves an ordinary buffer, which is still correct.
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace engine
