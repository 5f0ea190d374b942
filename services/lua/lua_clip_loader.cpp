/*
 * Wraps a Lua function or table as a LoadAdapter that C++ can call. MakeLuaLoadAdapter keeps the
 * loader in the registry, and each later Load runs it through lua_pcall and turns the answer into
 * a handle. An adapter can outlive its Lua state, so the adapters of one state share a bool with a
 * userdata in that state's registry and check it before they touch the state.
 */
#include "services/lua/lua_clip_loader.h"

#include <lua.hpp>

#include <stdexcept>

#include "engine/audio_clip.h"
#include "services/lua/quillmere_lua.h"

namespace qm::lua {

namespace {

const char* const kStateAliveKey = "quillmere.alive";

// Cleared by the __gc of a registry value, that is when the state closes.
struct AliveFlag {
  std::shared_ptr<bool> alive;
};

int ClearAlive(lua_State* L) {
  // Lua frees only the raw block, so the shared_ptr inside needs an explicit destructor call,
  // after the bool has been written through it.
  auto* flag = static_cast<AliveFlag*>(lua_touserdata(L, 1));
  if (flag != nullptr) {
    *flag->alive = false;
    flag->~AliveFlag();
  }
  return 0;
}

// Finds or creates the state's flag and leaves the stack as it was, so a relative index held by
// the caller still fits.
std::shared_ptr<bool> StateAlive(lua_State* L) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, kStateAliveKey) == LUA_TUSERDATA) {
    auto* flag = static_cast<AliveFlag*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return flag->alive;
  }
  lua_pop(L, 1);
  void* memory = lua_newuserdatauv(L, sizeof(AliveFlag), 0);
  auto* flag = new (memory) AliveFlag{std::make_shared<bool>(true)};
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, ClearAlive);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, kStateAliveKey);
  return flag->alive;
}

// Runs in protected mode: loader, abName, fileName, typeName on the stack; leaves one result.
int CallLoader(lua_State* L) {
  if (lua_type(L, 1) == LUA_TTABLE) {
    lua_getfield(L, 1, "Load");
    // The stack goes from loader, three arguments, Load to Load, loader, three arguments: four
    // arguments for lua_call, against three for a plain function.
    lua_insert(L, 1);  // Load, loader table (as self), the three arguments
    lua_call(L, 4, 1);
  } else {
    lua_call(L, 3, 1);
  }
  return 1;
}

class LuaLoadAdapter final : public LoadAdapter {
 public:
  LuaLoadAdapter(lua_State* main, int ref, std::shared_ptr<bool> alive)
      : main_(main), ref_(ref), alive_(std::move(alive)) {}
  ~LuaLoadAdapter() override {
    // After the state closes main_ dangles, and the registry slot is gone with it.
    if (*alive_) luaL_unref(main_, LUA_REGISTRYINDEX, ref_);
  }

  engine::Handle<engine::Object> Load(const std::string& abName, const std::string& fileName,
                                      const std::type_info& objType) override {
    if (!*alive_) return {};
    const char* type_name = objType == typeid(engine::AudioClip) ? "AudioClip" : objType.name();
    int top = lua_gettop(main_);
    lua_pushcfunction(main_, CallLoader);
    lua_rawgeti(main_, LUA_REGISTRYINDEX, ref_);
    lua_pushlstring(main_, abName.data(), abName.size());
    lua_pushlstring(main_, fileName.data(), fileName.size());
    lua_pushstring(main_, type_name);
    if (lua_pcall(main_, 4, 1, 0) != LUA_OK) {
      // Copied before lua_settop, since Lua may collect a string once it leaves the stack.
      std::string message = lua_type(main_, -1) == LUA_TSTRING ? lua_tostring(main_, -1) : "?";
      lua_settop(main_, top);
      throw ScriptError("the Lua clip loader failed: " + message);
    }
    engine::Handle<engine::Object> result = ToObject(main_, -1);
    lua_settop(main_, top);
    return result;
  }

 private:
  lua_State* main_;
  int ref_;
  std::shared_ptr<bool> alive_;
};

}  // namespace

std::shared_ptr<LoadAdapter> MakeLuaLoadAdapter(lua_State* L, int index) {
  int type = lua_type(L, index);
  if (type != LUA_TFUNCTION && type != LUA_TTABLE) {
    throw std::invalid_argument("a clip loader must be a function or a table with a Load method");
  }
  // L may be a coroutine that is collected before the adapter; the main thread lasts as long as
  // the state.
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);
  lua_State* main = lua_tothread(L, -1);
  lua_pop(L, 1);
  std::shared_ptr<bool> alive = StateAlive(L);
  // luaL_ref pops what it stores, so it gets a copy.
  lua_pushvalue(L, index);
  int ref = luaL_ref(L, LUA_REGISTRYINDEX);
  return std::make_shared<LuaLoadAdapter>(main, ref, std::move(alive));
}

}  // namespace qm::lua
