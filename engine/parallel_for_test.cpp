/*
 * Checks that ParallelFor runs each piece exactly once, whatever the thread count and even when
 * some pieces throw.
 */
#include "engine/parallel_for.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {
namespace {

TEST(ParallelFor, RunsEachPieceOnceForAnyThreadCount) {
  // 0 lets ParallelFor choose the count; 1 starts no helper, so the calling thread does all the
  // work.
  for (unsigned threads : {0u, 1u, 3u, 64u}) {
    SCOPED_TRACE(threads);
    std::vector<std::atomic<int>> runs(1000);
    ParallelFor(runs.size(), threads, [&](std::size_t i) { ++runs[i]; });
    for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << i;
  }
  bool called = false;
  ParallelFor(0, 4, [&](std::size_t) { called = true; });
  EXPECT_FALSE(called);
}

TEST(ParallelFor, RunsEveryPieceAndRethrowsTheLowestNumberedFailure) {
  std::vector<std::atomic<int>> runs(200);
  try {
    ParallelFor(runs.size(), 4, [&](std::size_t i) {
      ++runs[i];
      // The condition names 150 first, yet 37 must come out: the choice goes by piece number, not
      // by time.
      if (i == 150 || i == 37 || i == 90) throw std::out_of_range("piece " + std::to_string(i));
    });
    FAIL() << "no exception";
  } catch (const std::out_of_range& error) {
    EXPECT_STREQ(error.what(), "piece 37");
  }
  for (std::size_t i = 0; i < runs.size(); ++i) ASSERT_EQ(runs[i], 1) << i;
}

}  // namespace
}  // namespace engine
