// The checks `quillmere pack` runs on a project before it builds anything, so that a project that
// can never start is refused with every problem named, instead of packing a game that idles:
// - the base set is complete: the code bundles and bundles it requires (the launcher's own rule,
//   hotfix/base_set.h) are in the base part, the base group exists, and game_core_asm holds a
//   module;
// - every resource bundle can be reached by the asset lookup (a resource path's folders name its
//   bundle, so "Maps/Intro" is looked up in "resources_maps");
// - every parent names a bundle of the project, no bundle is its own parent, and the base part's
//   parents ship in the package;
// - the hot-fix version is not negative;
// - each game module is a shared library that lists its types (checked in a child process), and
//   the game-core module lists the entry type with its entry method; a module built for another
//   architecture is read, never loaded: its ELF header and symbol table must show a shared
//   library that exports the listing, and its types are checked when it starts on its machine.
#pragma once

#include "pack/build_settings.h"
#include "pack/project.h"

namespace qm::pack {

// Throws ProjectError with one line per problem found, those ReadProject kept in
// `project.problems` first; returns when there is none.
void CheckProject(const Project& project, const BuildSettings& settings);

}  // namespace qm::pack
