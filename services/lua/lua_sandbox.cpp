#include "services/lua/lua_sandbox.h"

#include <lua.hpp>

#include <string>

#include "engine/log.h"

namespace qm::lua {

namespace {

// load(chunk [, chunkname [, mode [, env]]]) with the mode always "t". Whether env was given
// decides whether the chunk gets it, so the argument count past the mode stays as called.
int TextOnlyLoad(lua_State* L) {
  if (lua_gettop(L) >= 3) {
    lua_pushliteral(L, "t");
    lua_replace(L, 3);
  } else {
    lua_settop(L, 2);
    lua_pushliteral(L, "t");
  }
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_insert(L, 1);
  lua_call(L, lua_gettop(L) - 1, LUA_MULTRET);
  return lua_gettop(L);
}

// require(name) for modules already opened in this state; nothing is searched or loaded.
int LoadedOnlyRequire(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  luaL_getsubtable(L, LUA_REGISTRYINDEX, LUA_LOADED_TABLE);
  if (lua_getfield(L, -1, name) == LUA_TNIL || !lua_toboolean(L, -1)) {
    return luaL_error(L, "module '%s' not found (scripts reach only the modules opened for them)",
                      name);
  }
  return 1;
}

void Open(lua_State* L, const char* name, lua_CFunction opener) {
  luaL_requiref(L, name, opener, 1);
  lua_pop(L, 1);
}

void ClearField(lua_State* L, const char* table, const char* field) {
  lua_getglobal(L, table);
  lua_pushnil(L);
  lua_setfield(L, -2, field);
  lua_pop(L, 1);
}

void LimitLoadToText(lua_State* L) {
  lua_getglobal(L, "load");
  if (lua_tocfunction(L, -1) == TextOnlyLoad) {
    lua_pop(L, 1);
    return;
  }
  lua_pushcclosure(L, TextOnlyLoad, 1);
  lua_setglobal(L, "load");
}

const char* NameOf(Library library) {
  switch (library) {
    case Library::Os:
      return LUA_OSLIBNAME;
    case Library::Io:
      return LUA_IOLIBNAME;
    case Library::Package:
      return LUA_LOADLIBNAME;
    case Library::Debug:
      return LUA_DBLIBNAME;
  }
  return "?";
}

lua_CFunction OpenerOf(Library library) {
  switch (library) {
    case Library::Os:
      return luaopen_os;
    case Library::Io:
      return luaopen_io;
    case Library::Package:
      return luaopen_package;
    case Library::Debug:
      return luaopen_debug;
  }
  return nullptr;
}

}  // namespace

void OpenSandbox(lua_State* L) {
  Open(L, LUA_GNAME, luaopen_base);
  Open(L, LUA_STRLIBNAME, luaopen_string);
  Open(L, LUA_TABLIBNAME, luaopen_table);
  Open(L, LUA_MATHLIBNAME, luaopen_math);
  Open(L, LUA_UTF8LIBNAME, luaopen_utf8);
  Open(L, LUA_COLIBNAME, luaopen_coroutine);
  lua_pushnil(L);
  lua_setglobal(L, "dofile");
  lua_pushnil(L);
  lua_setglobal(L, "loadfile");
  // Bytecode can neither be loaded nor made: a loaded binary chunk can break the interpreter.
  ClearField(L, LUA_STRLIBNAME, "dump");
  LimitLoadToText(L);
  lua_pushcfunction(L, LoadedOnlyRequire);
  lua_setglobal(L, "require");
}

void Widen(lua_State* L, std::initializer_list<Library> adds) {
  std::string names;
  for (Library library : adds) {
    Open(L, NameOf(library), OpenerOf(library));
    names += (names.empty() ? "" : ", ") + std::string(NameOf(library));
  }
  // Opening package sets Lua's own require; load stays text-only whatever was added.
  LimitLoadToText(L);
  engine::Log::Info("Lua scripts may also use: " + names);
}

int LoadScript(lua_State* L, std::string_view text, const char* chunkName) {
  return luaL_loadbufferx(L, text.data(), text.size(), chunkName, "t");
}

}  // namespace qm::lua
