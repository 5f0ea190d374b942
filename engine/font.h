// Font: a font asset holding a font file's bytes, answering glyph metrics per character, pixel
// size and style. Metrics come from the glyph back end (FreeType, engine/freetype_face.h); they
// are available at once, before any text has been drawn. Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "engine/object.h"

namespace engine {

class FontError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class FontStyle { Normal, Bold, Italic, BoldAndItalic };

// One glyph's box in whole pixels, relative to the pen position on the baseline (y up).
struct CharacterInfo {
  char32_t index = 0;
  int size = 0;
  FontStyle style = FontStyle::Normal;
  int advance = 0;
  int minX = 0;
  int maxX = 0;  // the right edge of the glyph's box
  int minY = 0;
  int maxY = 0;
};

// What the glyph back end answers for one character at one pixel size.
class GlyphSource {
 public:
  virtual ~GlyphSource() = default;
  // False when the font has no glyph for the character.
  virtual bool Metrics(char32_t character, int pixelSize, CharacterInfo& info) = 0;
};

class Font : public Object {
 public:
  // Reads the font file's bytes; throws FontError when they are not a font.
  Font(std::string name, std::vector<std::uint8_t> fileBytes, int defaultSize = 16);
  ~Font() override;

  int fontSize() const { return default_size_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // The glyph of `character` at `size` pixels (0: the default size). Answers false, with a
  // zero box, when the font has no glyph for it. The synthetic styles share the regular
  // glyphs' metrics.
  bool GetCharacterInfo(char32_t character, CharacterInfo& info, int size = 0,
                        FontStyle style = FontStyle::Normal);

 private:
  std::vector<std::uint8_t> bytes_;
  int default_size_;
  std::unique_ptr<GlyphSource> glyphs_;
  std::map<std::tuple<char32_t, int>, std::pair<bool, CharacterInfo>> cache_;
};

}  // namespace engine
