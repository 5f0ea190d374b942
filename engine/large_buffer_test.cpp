/*
 * Checks that reserving room through ReserveForFill leaves the content alone and that large
 * buffers really get the huge-page advice. The second test reads the kernel's own record of the
 * process's mappings, as the advice has no other visible effect on the buffer.
 */
#include "engine/large_buffer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>

namespace engine {
namespace {

// The flags of the mapping that holds `address`, from /proc/self/smaps ("" when none does).
std::string MappingFlags(const void* address) {
  auto at = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
    // Only a mapping's header line parses as two hexadecimal addresses; the attribute lines after
    // it belong to that mapping until the next header.
    if (std::sscanf(line.c_str(), "%lx-%lx ", &begin, &end) == 2) {
      inside = begin <= at && at < end;
    } else if (inside && line.rfind("VmFlags:", 0) == 0) {
      return line;
    }
  }
  return {};
}

TEST(ReserveForFill, KeepsTheContentAndGivesTheRoom) {
  struct Case {
    std::size_t held;
    std::size_t capacity;
  };
  // Covers an empty request, a capacity below the size held (10 against 4), and growth to 5 and 9
  // MiB with bytes already present.
  for (Case c :
       {Case{0, 0}, Case{0, 100}, Case{10, 4}, Case{10, 5u << 20}, Case{3u << 20, 9u << 20}}) {
    std::vector<std::uint8_t> buffer(c.held);
    std::iota(buffer.begin(), buffer.end(), std::uint8_t{7});
    auto before = buffer;
    ReserveForFill(buffer, c.capacity);
    EXPECT_EQ(buffer, before) << c.held << " " << c.capacity;
    EXPECT_GE(buffer.capacity(), c.capacity);
    // Resizing to the full capacity writes all the reserved room without reallocating.
    buffer.resize(buffer.capacity(), 1);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), buffer.begin()));
  }
}

TEST(ReserveForFill, OffersTheWholeHugePagesOfALargeBuffer) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled"))
    GTEST_SKIP() << "this kernel has no transparent huge pages";
  std::vector<std::uint8_t> buffer;
  ReserveForFill(buffer, 16u << 20);
  // "hg": the mapping is marked for huge pages; its middle lies inside a whole 2 MiB page.
  std::string flags = MappingFlags(buffer.data() + (8u << 20));
  ASSERT_FALSE(flags.empty());
  EXPECT_NE(flags.find(" hg"), std::string::npos) << flags;
}

}  // namespace
}  // namespace engine
