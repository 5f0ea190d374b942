#include "engine/freetype_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cmath>
#include <string>
#include <type_traits>

namespace engine {

namespace {

int Floor26(FT_Pos value) {
  return static_cast<int>(std::floor(static_cast<double>(value) / 64));
}
int Ceil26(FT_Pos value) {
  return static_cast<int>(std::ceil(static_cast<double>(value) / 64));
}

class FreeTypeFace final : public GlyphSource {
 public:
  explicit FreeTypeFace(std::span<const std::uint8_t> bytes) {
    if (FT_Init_FreeType(&library_) != 0) throw FontError("cannot start FreeType");
    FT_Error error =
        FT_New_Memory_Face(library_, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &face_);
    if (error != 0) {
      FT_Done_FreeType(library_);
      throw FontError("not a font file FreeType can read (error " + std::to_string(error) + ")");
    }
  }
  ~FreeTypeFace() override {
    FT_Done_Face(face_);
    FT_Done_FreeType(library_);
  }
  FreeTypeFace(const FreeTypeFace&) = delete;
  FreeTypeFace& operator=(const FreeTypeFace&) = delete;

  bool Metrics(char32_t character, int pixelSize, CharacterInfo& info) override {
    FT_UInt glyph = FT_Get_Char_Index(face_, character);
    if (glyph == 0) return false;
    if (FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(pixelSize)) != 0) return false;
    if (FT_Load_Glyph(face_, glyph, FT_LOAD_DEFAULT) != 0) return false;
    const FT_Glyph_Metrics& m = face_->glyph->metrics;
    info.advance = static_cast<int>(std::lround(static_cast<double>(m.horiAdvance) / 64));
    info.minX = Floor26(m.horiBearingX);
    info.maxX = Ceil26(m.horiBearingX + m.width);
    info.maxY = Ceil26(m.horiBearingY);
    info.minY = Floor26(m.horiBearingY - m.height);
    return true;
  }

 private:
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

}  // namespace

}  // namespace engine

extern "C" __attribute__((visibility("default"))) engine::GlyphSource* quillmere_open_glyph_source(
    const std::uint8_t* bytes, std::size_t size) {
  static_assert(std::is_same_v<decltype(&quillmere_open_glyph_source), engine::GlyphSourceEntry>);
  return new engine::FreeTypeFace(std::span<const std::uint8_t>(bytes, size));
}
