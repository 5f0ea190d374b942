#include "hotfix/stall_watch.h"

#include <gtest/gtest.h>

namespace {

using QuillmereMain::AceHotFix::internal::StallWatch;

// A slow transfer that moves a byte now and then is never a stall; one that stands still is,
// once past the bound and not at it.
TEST(StallWatch, OnlyBytesStandingStillPastTheBoundAreAStall) {
  StallWatch watch;
  watch.Restart(100.0);
  EXPECT_FALSE(watch.Stalled(0, 110.0, 20.0));
  EXPECT_FALSE(watch.Stalled(0, 120.0, 20.0));
  EXPECT_TRUE(watch.Stalled(0, 120.5, 20.0));
  EXPECT_FALSE(watch.Stalled(1, 200.0, 20.0));  // a byte restarts the clock
  EXPECT_FALSE(watch.Stalled(1, 219.0, 20.0));
  EXPECT_TRUE(watch.Stalled(1, 221.0, 20.0));
  watch.Restart(221.0, 1);
  EXPECT_FALSE(watch.Stalled(1, 230.0, 20.0));
}

}  // namespace
