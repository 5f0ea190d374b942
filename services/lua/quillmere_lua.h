// The Lua module through which a game's scripts reach the game services: SoundManager, SUtil,
// AutoScaleText and SinglePool, with exactly the members scripts may use.
//
// Open it in a state with luaL_requiref(L, "quillmere", qm::lua::OpenQuillmere, 1); the module
// table holds the four classes. Engine objects travel as userdata that keep the object alive,
// compare equal when they are the same object, and are the same value each time one object is
// pushed. Arrays (SoundSource, BGMSource, items, a poolMap queue) are read as fresh 1-based
// tables, empty slots as false, and written by assigning a whole table. Errors inside a bound
// call become Lua errors. Main thread only.
#pragma once

#include "engine/object.h"

struct lua_State;

namespace qm::lua {

// The module opener (a lua_CFunction): pushes the module table.
int OpenQuillmere(lua_State* L);

// Hands an engine object to scripts (nil for an empty handle), and takes one back (empty for
// any value that is not an engine object). For hosts that give scripts their labels, pools and
// clips.
void PushObject(lua_State* L, const engine::Handle<engine::Object>& object);
engine::Handle<engine::Object> ToObject(lua_State* L, int index);

}  // namespace qm::lua
