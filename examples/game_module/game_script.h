// The example game's scripts: runs a Lua script kept as a text asset in a bundle, in a Lua 5.4
// state with the standard libraries and the project's "quillmere" module (SoundManager, SUtil,
// AutoScaleText, SinglePool). The script's print lines go to the engine log as
// "example game: script: ...".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace example_game {

struct ScriptResult {
  bool found = false;  // the script's asset was found
  bool ok = false;     // it ran to its end
  std::vector<std::string> printed;
};

// Loads the text asset at resource path `path` with `extension` and runs it.
ScriptResult RunBundledScript(std::string_view path, std::string_view extension);

}  // namespace example_game
