/*
 * Checks the Base64 codec with known pairs, malformed texts, decoding over the text's own buffer
 * and single corrupted characters, reaching both the decoder's main loop and its separate
 * last-group step.
 */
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
  // "Zg=a" fails because '=' counts as padding only when nothing but '=' follows it, and
  // "Zg==Zg==" because only the last group may be padded.
  for (const char* bad : {"Zg=", "Zg=a", "Z===", "Zm9v!A==", "=Zm9", "Zm 9", "Zg==Zg=="}) {
    EXPECT_THROW(qm::Base64Decode(bad), qm::FormatError) << bad;
  }
}

TEST(Base64, DecodesInPlace) {
  // Long enough that most groups pass the unchecked loop; every padding count at the end.
  std::string plain;
  // 37 is odd, so the first 256 products already cover every byte value.
  for (int i = 0; i < 300; ++i) plain.push_back(static_cast<char>(i * 37));
  for (std::size_t cut : {0u, 1u, 2u}) {
    std::vector<std::uint8_t> bytes(plain.begin(), plain.end() - static_cast<long>(cut));
    std::string text = qm::Base64Encode(bytes);
    auto* buffer = reinterpret_cast<std::uint8_t*>(text.data());
    std::size_t written = qm::Base64DecodeInto(text, buffer);
    EXPECT_EQ(std::vector<std::uint8_t>(buffer, buffer + written), bytes) << cut;
  }
}

TEST(Base64, RejectsABadCharacterDeepInALongText) {
  std::string text = qm::Base64Encode(std::vector<std::uint8_t>(600, 7));
  // 600 bytes encode to 800 unpadded characters, so even the last position, 795, lies before the
  // final group and is caught by the loop's gathered flag.
  for (std::size_t at : {std::size_t{0}, text.size() / 2, text.size() - 5}) {
    for (char bad : {'=', '-', '\0', '\xff'}) {
      std::string broken = text;
      broken[at] = bad;
      EXPECT_THROW(qm::Base64Decode(broken), qm::FormatError) << at << " " << int(bad);
    }
  }
}

}  // namespace
