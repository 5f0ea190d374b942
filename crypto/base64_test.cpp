#include "crypto/base64.h"

#include <gtest/gtest.h>

namespace {

TEST(Base64, EncodesWithPadding) {
  struct Case {
    std::string plain, encoded;
  };
  for (const Case& c : {Case{"", ""}, Case{"f", "Zg=="}, Case{"fo", "Zm8="}, Case{"foo", "Zm9v"},
                        Case{"foob", "Zm9vYg=="}, Case{"foobar", "Zm9vYmFy"}}) {
    std::vector<std::uint8_t> bytes(c.plain.begin(), c.plain.end());
    EXPECT_EQ(qm::Base64Encode(bytes), c.encoded);
    EXPECT_EQ(qm::Base64Decode(c.encoded), bytes);
  }
}

TEST(Base64, RejectsMalformedText) {
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zm 9", "Zg==Zg=="}) {
    EXPECT_THROW(qm::Base64Decode(bad), qm::FormatError) << bad;
  }
}

}  // namespace
