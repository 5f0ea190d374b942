// Building blocks of the Lua bindings: the guard that turns C++ exceptions into Lua errors,
// argument readers that throw instead of jumping, and engine objects as userdata.
//
// Lua reports errors with a long jump, which must never cross a C++ frame that owns objects.
// So bound functions do their work inside Guard, read arguments only through the readers here
// (which throw), and the Lua error is raised after every C++ object is gone.
#pragma once

#include <lua.hpp>

#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game_object.h"
#include "services/lua/quillmere_lua.h"

namespace qm::lua {

// Runs `body` (which answers the count of results it pushed); an exception becomes a Lua error
// with its message.
template <class Body>
int Guard(lua_State* L, Body&& body) {
  std::array<char, 512> message{};
  try {
    return body();
  } catch (const std::exception& error) {
    std::strncpy(message.data(), error.what(), message.size() - 1);
  } catch (...) {
    std::strncpy(message.data(), "unknown error", message.size() - 1);
  }
  return luaL_error(L, "%s", message.data());
}

std::string ArgString(lua_State* L, int index, const char* what);
double ArgNumber(lua_State* L, int index, const char* what);
std::int64_t ArgInteger(lua_State* L, int index, const char* what);
std::int32_t ArgInt32(lua_State* L, int index, const char* what);
bool ArgBool(lua_State* L, int index, const char* what);

// The engine object at `index` as a T, also when it has been destroyed; an empty handle for nil
// when `allowNil`. Throws for any other value.
template <class T>
engine::Handle<T> ArgObject(lua_State* L, int index, const char* what, bool allowNil = false) {
  if (allowNil && lua_isnoneornil(L, index)) return {};
  engine::Handle<engine::Object> object = ToObject(L, index);
  auto typed = std::dynamic_pointer_cast<T>(object.shared());
  if (!typed) throw std::invalid_argument(std::string("bad argument '") + what + "'");
  return engine::Handle<T>(typed);
}

// An array of objects as a fresh 1-based table (false for empty or destroyed slots), and back.

template <class T>
void PushObjectList(lua_State* L, const std::vector<engine::Handle<T>>& list) {
  lua_createtable(L, static_cast<int>(list.size()), 0);
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i]) {
      PushObject(L, list[i]);
    } else {
      lua_pushboolean(L, 0);
    }
    lua_rawseti(L, -2, static_cast<lua_Integer>(i + 1));
  }
}

template <class T>
std::vector<engine::Handle<T>> ArgObjectList(lua_State* L, int index, const char* what) {
  if (lua_type(L, index) != LUA_TTABLE) {
    throw std::invalid_argument(std::string("'") + what + "' must be a table of objects");
  }
  index = lua_absindex(L, index);
  std::vector<engine::Handle<T>> list;
  auto count = static_cast<lua_Integer>(lua_rawlen(L, index));
  for (lua_Integer i = 1; i <= count; ++i) {
    lua_rawgeti(L, index, i);
    engine::Handle<T> item;
    if (lua_toboolean(L, -1)) {
      auto typed = std::dynamic_pointer_cast<T>(ToObject(L, -1).shared());
      lua_pop(L, 1);
      if (!typed) {
        throw std::invalid_argument(std::string("'") + what + "' entry " + std::to_string(i) +
                                    " is not of the right object type");
      }
      item = engine::Handle<T>(typed);
    } else {
      lua_pop(L, 1);
    }
    list.push_back(item);
  }
  return list;
}

// A class's member as scripts see it: a method (called with the object as first argument), or
// a property with a reader and, when writable, a writer. Readers push one value; writers take
// the value at stack index 3.
struct Member {
  const char* name;
  lua_CFunction method = nullptr;
  void (*get)(lua_State* L, engine::Object& self) = nullptr;
  void (*set)(lua_State* L, engine::Object& self) = nullptr;
};

struct ClassBinding {
  const char* name;
  // Whether an object belongs to this class.
  bool (*matches)(const engine::Object& object);
  const Member* members;
  std::size_t memberCount;
};

// The object classes scripts can reach, most derived first.
const std::vector<ClassBinding>& ObjectClasses();
ClassBinding SoundManagerBinding();
ClassBinding AutoScaleTextBinding();
ClassBinding SinglePoolBinding();

// Gives the class table on the stack top a metatable whose __index and __newindex are `index`
// and `newIndex`: how a class table reads and writes its class-wide fields.
void SetClassAccessors(lua_State* L, lua_CFunction index, lua_CFunction newIndex);

// The class tables of the module.
void PushSoundManagerClass(lua_State* L);
void PushSUtilClass(lua_State* L);
void PushAutoScaleTextClass(lua_State* L);
void PushSinglePoolClass(lua_State* L);

}  // namespace qm::lua
