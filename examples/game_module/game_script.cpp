#include "game_script.h"

#include <lua.hpp>

#include <memory>

#include "engine/log.h"
#include "engine/resources.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "services/lua/lua_sandbox.h"
#include "services/lua/quillmere_lua.h"

namespace example_game {

namespace {

using QuillmereMain::AceHotFix::AceHotFixResManager;

// print(...): the arguments through tostring, tab-separated, as one log line; the lines are
// also kept in the ScriptResult whose address is the closure's upvalue.
int Print(lua_State* L) {
  auto* result = static_cast<ScriptResult*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string line;
  int count = lua_gettop(L);
  for (int i = 1; i <= count; ++i) {
    if (i > 1) line += '\t';
    std::size_t length = 0;
    const char* text = luaL_tolstring(L, i, &length);
    line.append(text, length);
    // luaL_tolstring pushed the converted string, so it is popped only after its bytes were
    // copied.
    lua_pop(L, 1);
  }
  result->printed.push_back(line);
  engine::Log::Info("example game: script: " + line);
  return 0;
}

}  // namespace

ScriptResult RunBundledScript(std::string_view path, std::string_view extension) {
  ScriptResult result;
  auto script = AceHotFixResManager::LoadAsset<engine::TextAsset>(path, extension);
  std::string name = std::string(path) + std::string(extension);
  if (!script) {
    engine::Log::Error("example game: script " + name + " not found");
    return result;
  }
  result.found = true;
  std::unique_ptr<lua_State, decltype(&lua_close)> state(luaL_newstate(), &lua_close);
  lua_State* L = state.get();
  qm::lua::OpenSandbox(L);
  luaL_requiref(L, "quillmere", qm::lua::OpenQuillmere, 1);
  lua_pop(L, 1);
  lua_pushlightuserdata(L, &result);
  lua_pushcclosure(L, Print, 1);
  lua_setglobal(L, "print");
  std::string text = script->text();
  std::string chunk = "@" + name;
  if (qm::lua::LoadScript(L, text, chunk.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    engine::Log::Error(std::string("example game: script failed: ") +
                       luaL_tolstring(L, -1, nullptr));
    return result;
  }
  result.ok = true;
  return result;
}

}  // namespace example_game
