/*
 * Implements the argument readers and the userdata through which scripts hold engine objects.
 * PushObject wraps a handle in an ObjectBox and reuses the box while Lua still has it; ToObject
 * unwraps it. All boxes share one metatable, whose __index and __newindex find the object's
 * ClassBinding, then the Member of that name, and run its method or accessor. The metatable and
 * the cache live in the registry and are created on first use in each state.
 */
#include "services/lua/lua_support.h"

#include <cmath>
#include <limits>
#include <new>

namespace qm::lua {

namespace {

const char* const kObjectMeta = "quillmere.Object";
const char* const kObjectCache = "quillmere.objects";

struct ObjectBox {
  engine::Handle<engine::Object> handle;
};

// With what 'Loop' and a nil at the index, gives: bad argument 'Loop' (boolean expected, got nil).
std::string Describe(lua_State* L, int index, const char* what, const char* expected) {
  return std::string("bad argument '") + what + "' (" + expected + " expected, got " +
         luaL_typename(L, index) + ")";
}

// The first match wins, so a base class listed ahead of its derived class would hide the derived
// members. Objects of unlisted classes give nullptr but can still be passed around.
const ClassBinding* ClassOf(const engine::Object& object) {
  for (const ClassBinding& binding : ObjectClasses()) {
    if (binding.matches(object)) return &binding;
  }
  return nullptr;
}

const Member* FindMember(const ClassBinding& binding, const char* name) {
  for (std::size_t i = 0; i < binding.memberCount; ++i) {
    if (std::strcmp(binding.members[i].name, name) == 0) return &binding.members[i];
  }
  return nullptr;
}

engine::Object& SelfOf(lua_State* L) {
  engine::Handle<engine::Object> handle = ToObject(L, 1);
  if (!handle.shared()) throw std::invalid_argument("not an engine object");
  return *handle.shared();
}

int ObjectIndex(lua_State* L) {
  return Guard(L, [L] {
    engine::Object& self = SelfOf(L);
    const ClassBinding* binding = ClassOf(self);
    if (binding == nullptr || lua_type(L, 2) != LUA_TSTRING) {
      lua_pushnil(L);
      return 1;
    }
    const Member* member = FindMember(*binding, lua_tostring(L, 2));
    if (member == nullptr) {
      lua_pushnil(L);
    } else if (member->method != nullptr) {
      // Only the function is pushed; the script's colon call supplies the object again as argument
      // 1.
      lua_pushcfunction(L, member->method);
    } else {
      member->get(L, self);
    }
    return 1;
  });
}

// Reading an unknown member gives nil, but writing one throws. Methods have no setter, so
// assigning PlayBGM on a SoundManager fails with: SoundManager has no writable member 'PlayBGM'.
int ObjectNewIndex(lua_State* L) {
  return Guard(L, [L] {
    engine::Object& self = SelfOf(L);
    const ClassBinding* binding = ClassOf(self);
    std::string key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "?";
    const Member* member = binding != nullptr ? FindMember(*binding, key.c_str()) : nullptr;
    if (member == nullptr || member->set == nullptr) {
      throw std::invalid_argument(std::string(binding != nullptr ? binding->name : "object") +
                                  " has no writable member '" + key + "'");
    }
    member->set(L, self);
    return 0;
  });
}

// Compares object identity. Lua may call this with a foreign userdata on one side, which unwraps
// to null and so differs from a real object.
int ObjectEq(lua_State* L) {
  lua_pushboolean(L, ToObject(L, 1).shared() == ToObject(L, 2).shared());
  return 1;
}

int ObjectGc(lua_State* L) {
  // luaL_testudata answers null for a wrong value where luaL_checkudata would raise an error.
  auto* box = static_cast<ObjectBox*>(luaL_testudata(L, 1, kObjectMeta));
  if (box != nullptr) box->~ObjectBox();
  return 0;
}

int ObjectToString(lua_State* L) {
  engine::Handle<engine::Object> handle = ToObject(L, 1);
  const ClassBinding* binding = handle.shared() ? ClassOf(*handle.shared()) : nullptr;
  std::string text = std::string(binding != nullptr ? binding->name : "Object") + ": " +
                     (handle.shared() ? handle.shared()->name() : std::string()) +
                     (handle ? "" : " (destroyed)");
  lua_pushstring(L, text.c_str());
  return 1;
}

void PushMetatable(lua_State* L) {
  // Pushes the metatable in either case and returns nonzero only when it is new, so the fields are
  // filled once per state.
  if (luaL_newmetatable(L, kObjectMeta) != 0) {
    const luaL_Reg functions[] = {
        {"__index", ObjectIndex}, {"__newindex", ObjectNewIndex}, {"__eq", ObjectEq},
        {"__gc", ObjectGc},       {"__tostring", ObjectToString}, {nullptr, nullptr}};
    luaL_setfuncs(L, functions, 0);
    lua_pushliteral(L, "quillmere.Object");
    lua_setfield(L, -2, "__metatable");
  }
}

// The weak table from object address to its userdata, so one object is one Lua value.
void PushCache(lua_State* L) {
  if (lua_getfield(L, LUA_REGISTRYINDEX, kObjectCache) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    // Weak values let unused boxes be collected. Lua clears such an entry before running __gc, so
    // a cache hit never yields a box whose handle has been destroyed.
    lua_pushliteral(L, "v");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    // lua_setfield pops one copy; the other stays on top for the caller.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_REGISTRYINDEX, kObjectCache);
  }
}

}  // namespace

std::string ArgString(lua_State* L, int index, const char* what) {
  // Numbers are refused although Lua would convert them; lua_tolstring would also change the
  // number to a string in place.
  if (lua_type(L, index) != LUA_TSTRING)
    throw std::invalid_argument(Describe(L, index, what, "string"));
  std::size_t length = 0;
  const char* text = lua_tolstring(L, index, &length);
  // The explicit length keeps zero bytes inside the text.
  return std::string(text, length);
}

double ArgNumber(lua_State* L, int index, const char* what) {
  int ok = 0;
  lua_Number value = lua_tonumberx(L, index, &ok);
  // lua_tonumberx also converts strings such as "12", so the type is tested as well.
  if (ok == 0 || lua_type(L, index) != LUA_TNUMBER) {
    throw std::invalid_argument(Describe(L, index, what, "number"));
  }
  return value;
}

// A float with a whole value passes, so 3.0 reads as 3, while 3.5 and "3" throw.
std::int64_t ArgInteger(lua_State* L, int index, const char* what) {
  int ok = 0;
  lua_Integer value = lua_tointegerx(L, index, &ok);
  if (ok == 0 || lua_type(L, index) != LUA_TNUMBER) {
    throw std::invalid_argument(Describe(L, index, what, "integer"));
  }
  return value;
}

std::int32_t ArgInt32(lua_State* L, int index, const char* what) {
  std::int64_t value = ArgInteger(L, index, what);
  // Tested before the cast: 2147483647 passes and 2147483648 throws instead of wrapping to a
  // negative number.
  if (value < std::numeric_limits<std::int32_t>::min() ||
      value > std::numeric_limits<std::int32_t>::max()) {
    throw std::out_of_range(std::string("argument '") + what + "' is outside the 32-bit range");
  }
  return static_cast<std::int32_t>(value);
}

bool ArgBool(lua_State* L, int index, const char* what) {
  if (lua_type(L, index) != LUA_TBOOLEAN)
    throw std::invalid_argument(Describe(L, index, what, "boolean"));
  return lua_toboolean(L, index) != 0;
}

void PushObject(lua_State* L, const engine::Handle<engine::Object>& object) {
  if (!object.shared()) {
    lua_pushnil(L);
    return;
  }
  PushCache(L);
  void* key = object.shared().get();
  if (lua_rawgetp(L, -1, key) == LUA_TUSERDATA) {
    // Drops the cache from beneath the userdata, leaving one value.
    lua_remove(L, -2);
    return;
  }
  lua_pop(L, 1);
  void* memory = lua_newuserdatauv(L, sizeof(ObjectBox), 0);
  // The handle is built before the metatable is attached, so ObjectGc cannot meet raw memory.
  new (memory) ObjectBox{object};
  PushMetatable(L);
  lua_setmetatable(L, -2);
  lua_pushvalue(L, -1);
  // The stack is cache, userdata, copy: the cache is at -3 and the copy is consumed.
  lua_rawsetp(L, -3, key);
  lua_remove(L, -2);
}

engine::Handle<engine::Object> ToObject(lua_State* L, int index) {
  // Checks the metatable, so any other value gives an empty handle instead of being misread as a
  // box.
  auto* box = static_cast<ObjectBox*>(luaL_testudata(L, index, kObjectMeta));
  return box != nullptr ? box->handle : engine::Handle<engine::Object>();
}

const std::vector<ClassBinding>& ObjectClasses() {
  static const std::vector<ClassBinding> classes = {SoundManagerBinding(), AutoScaleTextBinding(),
                                                    SinglePoolBinding()};
  return classes;
}

// Lua consults these two functions only for keys the class table does not hold itself.
void SetClassAccessors(lua_State* L, lua_CFunction index, lua_CFunction newIndex) {
  lua_createtable(L, 0, 2);
  lua_pushcfunction(L, index);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, newIndex);
  lua_setfield(L, -2, "__newindex");
  lua_setmetatable(L, -2);
}

}  // namespace qm::lua
