/*
 * Pins the validators down with fixed values: the date test takes one known second both ways, the
 * tag test rewrites a small temporary file, and the condition test fills in a FileValidators by
 * hand, so that its results depend on no real file's size or time.
 */
#include "tools/http_validators.h"

#include <gtest/gtest.h>

#include <fstream>

#include "testsupport/temp_dir.h"

namespace {

using qm::tools::FileValidators;

TEST(HttpValidators, DatesRoundTripAndOnlyTheFixedFormParses) {
  EXPECT_EQ(qm::tools::HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(qm::tools::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_FALSE(qm::tools::ParseHttpDate("yesterday"));
  EXPECT_FALSE(qm::tools::ParseHttpDate(""));
}

TEST(HttpValidators, TagChangesWithTheFileAndIsStrong) {
  qmtest::TempDir dir;
  std::ofstream(dir / "a") << "one";
  FileValidators first = qm::tools::ValidatorsOf(dir / "a");
  // The second write takes the size from 3 bytes to 5, so the tags must differ even if both writes
  // get the same modification time.
  std::ofstream(dir / "a") << "three";
  FileValidators second = qm::tools::ValidatorsOf(dir / "a");
  EXPECT_EQ(first.entityTag.front(), '"');
  EXPECT_NE(first.entityTag, second.entityTag);
}

TEST(HttpValidators, ConditionsDecideAsHttpSays) {
  FileValidators file{"\"a-1\"", "Sun, 06 Nov 1994 08:49:37 GMT", 784111777};
  struct Case {
    const char* ifNoneMatch;
    const char* ifModifiedSince;
    bool notModified;
  };
  const Case cases[] = {
      {"", "", false},
      {"\"a-1\"", "", true},
      {"W/\"a-1\"", "", true},
      {"\"b\", \"a-1\"", "", true},
      {"*", "", true},
      {"\"b\"", "Sun, 06 Nov 1994 08:49:37 GMT", false},  // the tag decides alone
      {"", "Sun, 06 Nov 1994 08:49:37 GMT", true},
      {"", "Sun, 06 Nov 1994 08:49:36 GMT", false},
      {"", "not a date", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::tools::IsNotModified(file, c.ifNoneMatch, c.ifModifiedSince), c.notModified)
        << c.ifNoneMatch << " | " << c.ifModifiedSince;
  }
  EXPECT_TRUE(qm::tools::RangeMayStand(file, ""));
  EXPECT_TRUE(qm::tools::RangeMayStand(file, "\"a-1\""));
  EXPECT_TRUE(qm::tools::RangeMayStand(file, "Sun, 06 Nov 1994 08:49:37 GMT"));
  EXPECT_FALSE(qm::tools::RangeMayStand(file, "\"b\""));
  // The weak form of our own tag is enough for If-None-Match above but not for If-Range, because a
  // byte range may only be joined to a byte-for-byte identical file.
  EXPECT_FALSE(qm::tools::RangeMayStand(file, "W/\"a-1\""));
  EXPECT_FALSE(qm::tools::RangeMayStand(file, "Sun, 06 Nov 1994 08:49:36 GMT"));
}

}  // namespace
