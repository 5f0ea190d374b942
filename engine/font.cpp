/*
 * Loads the glyph back end from its own module when the first font is made, then answers character
 * metrics through a cache in each Font. The module's entry function is kept in a static, so later
 * fonts call it directly.
 */
#include "engine/font.h"

#include <string>

#include "engine/dl_library.h"
#include "engine/freetype_face.h"

namespace engine {

const char* GlyphSourceModuleName() {
  return QM_GLYPH_SOURCE_MODULE;
}

std::unique_ptr<GlyphSource> OpenFreeTypeFace(std::span<const std::uint8_t> fileBytes) {
  // Opened once; a module that did not load is looked for again at the next font.
  static const GlyphSourceEntry open = [] {
    try {
      return reinterpret_cast<GlyphSourceEntry>(LoadedLibrary::EntryOf(
          EngineModuleDirectory() / GlyphSourceModuleName(), kGlyphSourceEntryName));
    } catch (const LibraryLoadError& error) {
      throw FontError(std::string("fonts: the glyph back end did not load: ") + error.what());
    }
  }();
  return std::unique_ptr<GlyphSource>(open(fileBytes.data(), fileBytes.size()));
}

Font::Font(std::string name, std::vector<std::uint8_t> fileBytes, int defaultSize)
    : Object(std::move(name)), bytes_(std::move(fileBytes)), default_size_(defaultSize) {
  if (default_size_ <= 0) throw FontError("a font's default size must be positive");
  // Uses the member, since the parameter was moved from in the initialiser list.
  glyphs_ = OpenFreeTypeFace(bytes_);
}

Font::~Font() = default;

bool Font::GetCharacterInfo(char32_t character, CharacterInfo& info, int size, FontStyle style) {
  int pixels = size > 0 ? size : default_size_;
  // Style is not part of the key: it does not reach Metrics and is only copied into the answer.
  auto key = std::make_tuple(character, pixels);
  auto found = cache_.find(key);
  if (found == cache_.end()) {
    CharacterInfo measured;
    bool known = glyphs_->Metrics(character, pixels, measured);
    // Clears anything a failed measurement left behind. The failure is cached as well, so an
    // unknown character is not measured again at that size.
    if (!known) measured = CharacterInfo{};
    found = cache_.emplace(key, std::make_pair(known, measured)).first;
  }
  info = found->second.second;
  info.index = character;
  info.size = pixels;
  info.style = style;
  return found->second.first;
}

}  // namespace engine
