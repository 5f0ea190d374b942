// The FreeType glyph back end: a GlyphSource over a font file held in memory. FreeType and the
// image and compression libraries it links are a module of their own (built from
// drivers/freetype_face.cpp), which the engine opens from beside itself when the first font is
// read, so that a process that reads no font never loads them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "engine/font.h"

namespace engine {

// The module's entry, exported with C linkage under kGlyphSourceEntryName: a new source over
// `size` bytes at `bytes`, which must outlive it. Throws FontError when FreeType cannot read them.
using GlyphSourceEntry = GlyphSource* (*)(const std::uint8_t* bytes, std::size_t size);
inline constexpr const char* kGlyphSourceEntryName = "quillmere_open_glyph_source";

// The module's file name, which matches this engine's version.
const char* GlyphSourceModuleName();

// The bytes must outlive the source. Throws FontError when FreeType cannot read them, or when
// the module does not load (naming it and the loader's reason).
std::unique_ptr<GlyphSource> OpenFreeTypeFace(std::span<const std::uint8_t> fileBytes);

}  // namespace engine
