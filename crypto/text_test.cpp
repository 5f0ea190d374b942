/*
 * Tests the UTF-8 and UTF-16 conversions on well-formed and malformed byte sequences. Utf8Decode
 * and IsUtf8 are given many of the same sequences, so the two can be compared.
 */
#include "crypto/text.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, MalformedSequencesBecomeReplacementCharacters) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // A cut sequence such as E2 82 is one error. ED A0 80 gives three, because A0 is refused after
  // ED and then A0 and 80 each fail as a lead byte.
  for (const Case& c : {Case{"plain", "plain"}, Case{"\xC3\xA9", "\xC3\xA9"},
                        Case{"a\x80"
                             "b",
                             "a" + r + "b"},
                        Case{"\xE2\x82", r}, Case{"\xED\xA0\x80", r + r + r},
                        Case{"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, Case{"\xC0\xAF", r + r}}) {
    EXPECT_EQ(qm::Utf8Decode(std::string_view(c.in)), c.out) << c.in;
  }
}

TEST(Utf8, WellFormedTextIsToldFromMalformed) {
  for (const char* text :
       {"", "plain", "\xC3\xA9", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"}) {
    EXPECT_TRUE(qm::IsUtf8(text)) << text;
  }
  // Stray continuation, cut sequence, surrogate, overlong, past U+10FFFF.
  for (const char* text : {"a\x80", "\xE2\x82", "\xED\xA0\x80", "\xC0\xAF", "\xF4\x90\x80\x80"}) {
    EXPECT_FALSE(qm::IsUtf8(text)) << text;
  }
}

TEST(Utf16, CountsCodeUnitsAndRoundTrips) {
  // One, two and four UTF-8 bytes become one, one and two code units.
  std::u16string units = qm::Utf8ToUtf16("a\xC3\xA9\xF0\x9F\x98\x80");
  ASSERT_EQ(units.size(), 4u);  // a, é, and a surrogate pair
  EXPECT_EQ(units[2], 0xD83D);
  EXPECT_EQ(qm::Utf16ToUtf8(units), "a\xC3\xA9\xF0\x9F\x98\x80");
}

}  // namespace
