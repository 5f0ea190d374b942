// AceHotFixHost: a component without behaviour of its own that runs the hot-fix layer's stepped
// tasks (package reads, background bundle loads) on a scene object that survives scene changes.
#pragma once

#include "engine/game_object.h"

namespace QuillmereMain::AceHotFix {

class AceHotFixHost : public engine::Component {};

}  // namespace QuillmereMain::AceHotFix
