/*
 * Builds the module table scripts receive; each lua_setfield pops the class table pushed just
 * before it and files it by name.
 */
#include "services/lua/lua_support.h"

namespace qm::lua {

int OpenQuillmere(lua_State* L) {
  lua_createtable(L, 0, 4);
  PushSoundManagerClass(L);
  lua_setfield(L, -2, "SoundManager");
  PushSUtilClass(L);
  lua_setfield(L, -2, "SUtil");
  PushAutoScaleTextClass(L);
  lua_setfield(L, -2, "AutoScaleText");
  PushSinglePoolClass(L);
  lua_setfield(L, -2, "SinglePool");
  return 1;
}

}  // namespace qm::lua
