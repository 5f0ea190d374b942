// A clip loader written in Lua: a function (abName, fileName, typeName) or a table whose Load
// method takes the same arguments, answering an AudioClip object or anything else for no clip.
// An error inside the Lua loader reaches the C++ caller as ScriptError. Once the Lua state has
// closed the loader answers no clip.
#pragma once

#include <memory>
#include <stdexcept>

#include "services/load_adapter.h"

struct lua_State;

namespace qm::lua {

// An error raised by Lua code that C++ called, with the script's message.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The loader for the function or table at `index`; throws std::invalid_argument for another
// value.
std::shared_ptr<LoadAdapter> MakeLuaLoadAdapter(lua_State* L, int index);

}  // namespace qm::lua
