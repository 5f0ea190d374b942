/*
 * Checks the SUtil texts against literal expectations, then feeds many doubles through the
 * formatters to check their form. The fixture sets en-US before each of its tests, while the
 * SUtilCulture tests choose their own culture. SUtil keeps the abbreviation dot from the first
 * lookup in a process, so results that contain it depend on which culture was current at that
 * moment.
 */
#include "services/s_util.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "engine/culture.h"
#include "engine/game_object.h"
#include "engine/player.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

class SUtilTest : public ::testing::Test {
 protected:
  // The culture is process-wide and the Indian grouping test leaves hi-IN behind, so it is set
  // again for each test.
  SUtilTest() { engine::Culture::SetCurrent("en-US"); }
};

// The values step through the text lengths to reach each unit and dot position, and 1999 shows
// that nothing is rounded up. The sign counts as a unit of length: "-12345" has six units, so its
// first three, "-12", stay before K.
TEST_F(SUtilTest, AbbreviatesWholeNumbersWithUnitLetters) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  for (const Case& c : {Case{0, "0"},
                        Case{999, "999"},
                        Case{1000, "1.00K"},
                        Case{1234, "1.23K"},
                        Case{1999, "1.99K"},
                        Case{12345, "12.3K"},
                        Case{123456, "123K"},
                        Case{1234567, "1.23M"},
                        Case{999999999, "999M"},
                        Case{1000000000, "1.00B"},
                        Case{123456789012, "123B"},
                        Case{1234567890123, "1.23T"},
                        Case{1000000000000000, "1.00Q"},
                        Case{99999999999999999, "99.9Q"},
                        Case{123456789012345678, "123Q"},
                        Case{9223372036854775807, "9223Q"},
                        Case{-123, "-.12K"},
                        Case{-1234, "-1.2K"},
                        Case{-12345, "-12K"},
                        Case{std::numeric_limits<std::int64_t>::min(), "-9223Q"}}) {
    EXPECT_EQ(SUtil::ToKMBTUnitStringL(c.value), c.text) << c.value;
    // Whole doubles give the same text wherever the double holds the integer exactly.
    if (c.value > -(std::int64_t{1} << 53) && c.value < (std::int64_t{1} << 53)) {
      // Limited to magnitudes below 2^53, where the conversion to double loses nothing.
      EXPECT_EQ(SUtil::ToKMBTUnitString(static_cast<double>(c.value)), c.text) << c.value;
    }
  }
}

TEST_F(SUtilTest, AbbreviatesDoublesAndTextsWithoutOverrunning) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    const char* text;
  };
  // 2.9999999999999996 reaches 3 through the nudge, and -0.5 truncates to a zero without a sign.
  // 2^63 is the first value too large for int64, so it takes the exact-digits path; its 19 digits
  // lose 15 and leave "9223Q".
  for (const Case& c : {Case{1234.99, "1.23K"}, Case{2.9999999999999996, "3"}, Case{-0.5, "0"},
                        Case{1e19, "10000Q"}, Case{-1e19, "-10000Q"},
                        Case{9223372036854775808.0, "9223Q"}, Case{1.7976931348623157e308, ""},
                        Case{std::nan(""), "NaN"}, Case{inf, "\u221E"}, Case{-inf, "-\u221E"}}) {
    std::string text = SUtil::ToKMBTUnitString(c.value);
    // The table holds no text for the largest double; its length, start and last letter are
    // checked instead.
    if (std::isfinite(c.value) && c.value > 1e300) {
      // 309 digits: all but the last 15 stay before the letter.
      EXPECT_EQ(text.size(), 309u - 15u + 1u);
      EXPECT_EQ(text.substr(0, 5), "17976");
      EXPECT_EQ(text.back(), 'Q');
    } else {
      EXPECT_EQ(text, c.text) << c.value;
    }
  }
  EXPECT_EQ(SUtil::ToKMBTUnitStringStr(""), "");
  EXPECT_EQ(SUtil::ToKMBTUnitStringStr("abc"), "abc");
  EXPECT_EQ(SUtil::ToKMBTUnitStringStr("12345678"), "12.3M");
  // A non-ASCII character counts as one 16-bit unit and is never split.
  EXPECT_EQ(SUtil::ToKMBTUnitStringStr("\u22121234"), "\u22121.2K");
}

TEST_F(SUtilTest, TruncatesToFixedDecimals) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    int keep;
    bool trim;
    const char* text;
  };
  // 0.29 and 4.35 show the reach of the nudge. 0.29 * 100 is lifted to 29, but 4.35 * 100 is
  // 434.99999999999994, where doubles lie too far apart for it to matter, so the result is 4.34.
  // The 0.05 case scales past 2^52 and uses the exact expansion, and 1e20 takes the branch for
  // values that are already whole.
  for (const Case& c :
       {Case{3.14159, 2, true, "3.14"}, Case{2.5, 2, true, "2.5"}, Case{2.5, 2, false, "2.50"},
        Case{1.999, 2, true, "1.99"}, Case{-1.999, 2, true, "-1.99"}, Case{5, 3, true, "5"},
        Case{5, 3, false, "5.000"}, Case{0.29, 2, true, "0.29"}, Case{4.35, 2, true, "4.34"},
        Case{0.30000000000000004, 1, true, "0.3"}, Case{1234.5678, 1, true, "1234.5"},
        Case{1234567.891, 2, false, "1234567.89"}, Case{-0.001, 2, true, "0"},
        Case{-0.001, 2, false, "0.00"},
        // The double nearest 0.05 is 0.05000000000000000277...
        Case{0.05, 19, false, "0.0500000000000000027"}, Case{12.75, 0, true, "12"},
        Case{1e20, 2, false, "100000000000000000000.00"}, Case{-123456.5, 15, true, "-123456.5"},
        Case{std::nan(""), 2, true, "NaN"}, Case{-inf, 2, false, "-\u221E"}}) {
    EXPECT_EQ(SUtil::NumberToString(c.value, c.keep, c.trim), c.text)
        << c.value << " " << c.keep << " " << c.trim;
  }
  // 20 is the first count past the end of the table of powers.
  EXPECT_THROW(SUtil::NumberToString(1, 20, true), std::out_of_range);
}

// Where value x 10^keepCount reaches 2^52 the product no longer holds the value's digits: the
// text is the value's exact decimal expansion, truncated.
TEST_F(SUtilTest, LargeMagnitudesTruncateTheExactValue) {
  struct Case {
    double value;
    int keep;
    bool trim;
    const char* text;
  };
  // The values stay below 2^53, so they miss the whole-number branch, while their products pass
  // 2^52. 9007199254740991 is 2^53 - 1, the last whole number before that branch takes over. The
  // halves and eighths are held exactly by the double, so their decimals end in zeros; 451.1 is
  // not, and its stored digits show.
  for (const Case& c :
       {Case{4503599627370497.0, 5, true, "4503599627370497"},
        Case{4503599627370497.0, 5, false, "4503599627370497.00000"},
        Case{-7287096836637965.0, 5, true, "-7287096836637965"},
        Case{-9007199254740991.0, 19, false, "-9007199254740991.0000000000000000000"},
        Case{2251799813685248.5, 3, false, "2251799813685248.500"},
        Case{1e15 + 0.375, 19, false, "1000000000000000.3750000000000000000"},
        Case{-123456789.123456789, 19, false, "-123456789.1234567910432815551"},
        Case{987654.3210987654, 12, true, "987654.321098765358"},
        Case{451.1, 19, false, "451.1000000000000227373"}}) {
    EXPECT_EQ(SUtil::NumberToString(c.value, c.keep, c.trim), c.text)
        << c.value << " " << c.keep << " " << c.trim;
  }
  EXPECT_THROW(SUtil::NumberToString(1, -1, true), std::out_of_range);
  // 309 whole digits, the separator and 19 zeros. Multiplying this value by 10^19 gives infinity,
  // so the size also shows that the product is not used.
  EXPECT_EQ(SUtil::NumberToString(1.7976931348623157e308, 19, false).size(), 309u + 1u + 19u);
}

// Any bit pattern of a double, at every decimal count: texts are well formed (run under the
// address sanitizer, this also shows that nothing reads or writes out of bounds).
TEST_F(SUtilTest, EveryDoubleFormatsToWellFormedText) {
  // A fixed seed repeats the same values on each run, so a failure can be reproduced.
  std::mt19937_64 random(20240611);
  // Hand-picked edges that random bits would rarely hit: both zeros, the smallest subnormals, the
  // largest magnitudes, the last double below 2^63, and -2^63 itself, which still fits an int64.
  std::vector<double> values = {0.0,
                                -0.0,
                                5e-324,
                                -5e-324,
                                1e-300,
                                9.2233720368547748e18,
                                -9.2233720368547758e18,
                                1.7976931348623157e308,
                                -1.7976931348623157e308};
  for (int i = 0; i < 2000; ++i) {
    std::uint64_t bits = random();
    double value = 0;
    // Copying the bits reaches NaN, infinities and subnormals, which a uniform range of values
    // would hardly produce.
    std::memcpy(&value, &bits, sizeof value);
    values.push_back(value);
  }
  auto well_formed = [](const std::string& text, double value) {
    if (std::isnan(value)) return text == "NaN";
    if (std::isinf(value)) return text == (value < 0 ? "-\u221E" : "\u221E");
    if (text.empty()) return false;
    // Checks only which characters occur, not their order or the value they spell.
    return text.find_first_not_of("-0123456789.,KMBTQ") == std::string::npos;
  };
  for (double value : values) {
    ASSERT_TRUE(well_formed(SUtil::ToKMBTUnitString(value), value)) << value;
    // The longest finite text has 309 - 15 digits, a letter and a minus sign, 296 bytes in all.
    // The longest other text is the minus sign with the three-byte infinity symbol, which makes 4.
    ASSERT_LE(SUtil::ToKMBTUnitString(value).size(), std::isfinite(value) ? 300u : 4u);
    ASSERT_TRUE(well_formed(SUtil::ToThousandsTagString(value), value)) << value;
    for (int keep = 0; keep < 20; ++keep) {
      // Even counts trim trailing zeros and odd counts keep them, so both modes run for each
      // value.
      ASSERT_TRUE(well_formed(SUtil::NumberToString(value, keep, keep % 2 == 0), value))
          << value << " " << keep;
    }
  }
}

TEST_F(SUtilTest, GroupsThousands) {
  struct Case {
    double value;
    const char* text;
  };
  // 0.4 and -0.7 truncate to a plain "0". 1e19 is too large for int64 and is grouped from its
  // exact digits.
  for (const Case& c : {Case{0, "0"}, Case{0.4, "0"}, Case{-0.7, "0"}, Case{999, "999"},
                        Case{1000, "1,000"}, Case{1234567.89, "1,234,567"}, Case{-1234.5, "-1,234"},
                        Case{1e19, "10,000,000,000,000,000,000"}, Case{std::nan(""), "NaN"}}) {
    EXPECT_EQ(SUtil::ToThousandsTagString(c.value), c.text) << c.value;
  }
  EXPECT_EQ(SUtil::ToThousandsTagStringL(0), "0");
  EXPECT_EQ(SUtil::ToThousandsTagStringL(1000000), "1,000,000");
  EXPECT_EQ(SUtil::ToThousandsTagStringL(-5), "-5");
  // The lowest int64 has no positive counterpart, so this covers the unsigned magnitude.
  EXPECT_EQ(SUtil::ToThousandsTagStringL(std::numeric_limits<std::int64_t>::min()),
            "-9,223,372,036,854,775,808");
}

// Needs a process in which the dot has not been looked up yet, because GetDotChar keeps its first
// answer. It uses no fixture, as that would select en-US.
TEST(SUtilCulture, CommaCultureUsesItsSeparatorsThroughout) {
  engine::Culture::SetCurrent("de-DE");
  EXPECT_EQ(SUtil::GetDotChar(), u',');
  EXPECT_EQ(SUtil::ToKMBTUnitStringL(1234), "1,23K");
  EXPECT_EQ(SUtil::NumberToString(3.14159, 2, true), "3,14");
  EXPECT_EQ(SUtil::ToThousandsTagString(1234567.89), "1.234.567");
  // The separator test ran once; a later culture keeps its answer, the other symbols follow.
  engine::Culture::SetCurrent("en-US");
  EXPECT_EQ(SUtil::ToKMBTUnitStringL(1234), "1,23K");
  EXPECT_EQ(SUtil::ToThousandsTagStringL(1234567), "1,234,567");
}

TEST(SUtilCulture, IndianGroupingUsesTheCulturesGroupSizes) {
  engine::Culture::SetCurrent("hi-IN");
  // The group next to the decimal separator has three digits and the further ones two. The second
  // check stays within the first group and gets no separator.
  EXPECT_EQ(SUtil::ToThousandsTagStringL(1234567), "12,34,567");
  EXPECT_EQ(SUtil::ToThousandsTagStringL(123), "123");
}

TEST_F(SUtilTest, Base64OfTextAndBadInputLogged) {
  EXPECT_EQ(SUtil::ToBase64String(""), "");
  // The text is seven bytes in UTF-8, since ü and ß take two each; the one byte left after two
  // groups of three explains the "==" padding.
  EXPECT_EQ(SUtil::ToBase64String("Grüße"), "R3LDvMOfZQ==");
  auto bytes = SUtil::FromBase64String("R3LD vMOf\r\nZQ==");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "Grüße");

  // Must exist before the failing calls, as it counts what they log.
  qmtest::LogCapture log;
  // The three inputs fail differently: a character outside the alphabet, a length that is not a
  // multiple of four, and no text at all. Each logs one error, which gives the count of 3.
  EXPECT_FALSE(SUtil::FromBase64String("R3L!").has_value());
  EXPECT_FALSE(SUtil::FromBase64String("abc").has_value());
  EXPECT_FALSE(SUtil::FromBase64String(nullptr).has_value());
  EXPECT_EQ(log.count(engine::LogType::Error), 3);
}

TEST_F(SUtilTest, ClockAndObjectChecks) {
  using namespace std::chrono;
  std::int64_t now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  // Two seconds of tolerance allow for the clock moving on between the two readings.
  EXPECT_NEAR(static_cast<double>(SUtil::localTimeStamp()), static_cast<double>(now), 2);
  EXPECT_NEAR(static_cast<double>(SUtil::localTimeStampMill()) / 1000.0, static_cast<double>(now),
              2);

  qmtest::TempDir dir;
  engine::Player player(engine::PlayerSettings{.persistentDataPath = dir.path()});
  auto object = engine::GameObject::Create("probe");
  EXPECT_TRUE(SUtil::CheckObj(object));
  EXPECT_FALSE(SUtil::CheckObj(nullptr));
  engine::DestroyImmediate(object);
  // The handle still names the object, yet it must read as false once that object is destroyed.
  EXPECT_FALSE(SUtil::CheckObj(object));
}

}  // namespace
