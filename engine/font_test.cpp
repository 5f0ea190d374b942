/*
 * Checks glyph metrics against a real DejaVu Sans file, which must be installed at the fixed path
 * below for both tests to pass.
 */
#include "engine/font.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace {

std::vector<std::uint8_t> ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

TEST(Font, GlyphBoxesComeFromTheFontFile) {
  engine::Font font("DejaVuSans", ReadFile(kDejaVu), 20);
  engine::CharacterInfo w;
  engine::CharacterInfo i;
  ASSERT_TRUE(font.GetCharacterInfo(U'W', w));
  ASSERT_TRUE(font.GetCharacterInfo(U'i', i));
  EXPECT_EQ(w.size, 20);
  EXPECT_GT(w.maxX, i.maxX);
  EXPECT_GT(w.maxX, w.minX);
  EXPECT_GT(w.maxY, 10);  // a capital stands about three quarters of the size high
  EXPECT_LT(w.maxY, 20);
  engine::CharacterInfo big;
  ASSERT_TRUE(font.GetCharacterInfo(U'W', big, 40));
  // Boxes are rounded out to whole pixels at each size, so 40 pixels gives about twice the
  // 20-pixel edge; the tolerance of 2 absorbs the rounding.
  EXPECT_NEAR(big.maxX, 2 * w.maxX, 2);
  ASSERT_TRUE(font.GetCharacterInfo(U'\u00e9', i));  // Latin-1 letters are in the font
}

TEST(Font, MissingGlyphsAndBadFiles) {
  engine::Font font("DejaVuSans", ReadFile(kDejaVu));
  engine::CharacterInfo info;
  // A stale value is planted so that the zero below proves a miss clears the box.
  info.maxX = 99;
  EXPECT_FALSE(font.GetCharacterInfo(U'\U0001F3B2', info));
  EXPECT_EQ(info.maxX, 0);
  EXPECT_THROW(engine::Font("junk", std::vector<std::uint8_t>(64, 7)), engine::FontError);
  EXPECT_THROW(engine::Font("empty", {}), engine::FontError);
}

}  // namespace
