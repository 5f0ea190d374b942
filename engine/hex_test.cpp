#include "engine/hex.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

TEST(Hex, TextAndBytesRoundTripEveryByteValue) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::string text = engine::HexText(all);
  EXPECT_EQ(text.substr(0, 8), "00010203");
  EXPECT_EQ(text.substr(text.size() - 4), "feff");
  EXPECT_EQ(engine::HexBytes(text), all);
  EXPECT_EQ(engine::HexText({}), "");
}

TEST(Hex, ReadsEitherCaseAndRefusesWhatIsNotAnEvenRunOfDigits) {
  EXPECT_EQ(engine::HexBytes("aBcD"), (std::vector<std::uint8_t>{0xab, 0xcd}));
  EXPECT_EQ(engine::HexBytes(""), std::vector<std::uint8_t>{});
  for (const char* bad : {"a", "abc", "0g", "g0", "  ", "0x12", "1-"}) {
    EXPECT_EQ(engine::HexBytes(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(engine::HexDigitValue('F'), 15);
  EXPECT_EQ(engine::HexDigitValue('/'), -1);  // just below '0'
  EXPECT_EQ(engine::HexDigitValue('G'), -1);
}

}  // namespace
