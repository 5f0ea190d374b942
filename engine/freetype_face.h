// The FreeType glyph back end: a GlyphSource over a font file held in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "engine/font.h"

namespace engine {

// The bytes must outlive the source. Throws FontError when FreeType cannot read them.
std::unique_ptr<GlyphSource> OpenFreeTypeFace(std::span<const std::uint8_t> fileBytes);

}  // namespace engine
