// ReadWrittenCatalogue: reads a catalogue's JSON text in exactly the form AceAbCfg::ToJsonText
// writes it (members in declaration order, no white space, only the escapes it writes) in
// stretches of entries on several threads at once. No JSON library reads one document on several
// cores, and at 100,000 bundles that read is most of a start's registry build.
//
// It answers nothing for text in any other form and for text whose records a check of the
// general reader (AceAbCfg::Parse) would refuse; the caller then hands the text to the general
// reader, which gives the verdict. Whatever it answers is what the general reader gives for the
// same text.
#pragma once

#include <optional>
#include <string_view>

#include "catalogue/ace_ab_cfg.h"

namespace QuillmereMain::AceHotFix {

// Reads `json` on up to `threads` threads (0: as many as pay).
std::optional<AceAbCfg> ReadWrittenCatalogue(std::string_view json, unsigned threads);

}  // namespace QuillmereMain::AceHotFix
