// AutoScaleText (Init, text) and SinglePool (Spawn, DisSpawn, editorSettting, items, poolMap)
// as scripts see them.
#include "services/auto_scale_text.h"
#include "services/lua/lua_support.h"
#include "services/single_pool.h"

namespace qm::lua {

namespace {

// The cast is unchecked, so the object must already be an AutoScaleText; with any other type the
// behaviour is undefined. The predicate in AutoScaleTextBinding is the test that tells the types
// apart.
AutoScaleText& Label(engine::Object& object) {
  return static_cast<AutoScaleText&>(object);
}
SinglePool& Pool(engine::Object& object) {
  return static_cast<SinglePool&>(object);
}

const Member kLabelMembers[] = {
    {"Init",
     [](lua_State* L) {
       return Guard(L, [L] {
         ArgObject<AutoScaleText>(L, 1, "self")->Init();
         return 0;
       });
     }},
    {"text", nullptr,
     [](lua_State* L, engine::Object& self) {
       const std::string& text = Label(self).text();
       // Pushed with its length, so a zero byte inside the text does not cut it short.
       lua_pushlstring(L, text.data(), text.size());
     },
     [](lua_State* L, engine::Object& self) { Label(self).text(ArgString(L, 3, "text")); }},
};

void PushQueueMap(lua_State* L, const std::map<std::string, SinglePool::Queue>& map) {
  lua_createtable(L, 0, static_cast<int>(map.size()));
  for (const auto& [key, queue] : map) {
    lua_pushlstring(L, key.data(), key.size());
    PushObjectList(L, std::vector<engine::Handle<engine::GameObject>>(queue.begin(), queue.end()));
    // The key sits at -2 and the list at -1, which puts the map table at -3. The call pops both
    // and leaves the table on top for the next round.
    lua_rawset(L, -3);
  }
}

// `index` must be absolute, because the loop pushes keys and values and a relative index would
// drift. The setter assigns the result only after the whole table has been read, so a bad key or
// list leaves the pool's old map in place.
std::map<std::string, SinglePool::Queue> ArgQueueMap(lua_State* L, int index) {
  if (lua_type(L, index) != LUA_TTABLE) {
    throw std::invalid_argument("'poolMap' must be a table of object lists by key");
  }
  std::map<std::string, SinglePool::Queue> map;
  lua_pushnil(L);
  while (lua_next(L, index) != 0) {
    // lua_tostring turns a number key into a string in place, which would confuse lua_next, so
    // other key types are refused before the conversion below.
    if (lua_type(L, -2) != LUA_TSTRING) {
      // Key and value both come off, so the stack is as it was on entry when the exception leaves.
      lua_pop(L, 2);
      throw std::invalid_argument("'poolMap' keys must be strings");
    }
    std::string key = lua_tostring(L, -2);
    std::vector<engine::Handle<engine::GameObject>> list;
    try {
      list = ArgObjectList<engine::GameObject>(L, -1, "poolMap");
    } catch (...) {
      lua_pop(L, 2);
      throw;
    }
    map[key] = SinglePool::Queue(list.begin(), list.end());
    // Only the value is popped; lua_next needs the key to find the next entry.
    lua_pop(L, 1);
  }
  return map;
}

const Member kPoolMembers[] = {
    {"Spawn",
     [](lua_State* L) {
       return Guard(L, [L] {
         auto pool = ArgObject<SinglePool>(L, 1, "self");
         // Spawn returns an empty handle when no queue or template matches the key, and scripts
         // see that as nil.
         PushObject(L, pool->Spawn(ArgString(L, 2, "key")));
         return 1;
       });
     }},
    {"DisSpawn",
     [](lua_State* L) {
       return Guard(L, [L] {
         auto pool = ArgObject<SinglePool>(L, 1, "self");
         pool->DisSpawn(ArgObject<engine::GameObject>(L, 2, "obj", true));
         return 0;
       });
     }},
    {"editorSettting", nullptr,
     [](lua_State* L, engine::Object& self) { lua_pushboolean(L, Pool(self).editorSettting); },
     [](lua_State* L, engine::Object& self) {
       Pool(self).editorSettting = ArgBool(L, 3, "editorSettting");
     }},
    {"items", nullptr,
     [](lua_State* L, engine::Object& self) { PushObjectList(L, Pool(self).items); },
     [](lua_State* L, engine::Object& self) {
       Pool(self).items = ArgObjectList<engine::GameObject>(L, 3, "items");
     }},
    {"poolMap", nullptr,
     [](lua_State* L, engine::Object& self) { PushQueueMap(L, Pool(self).poolMap); },
     [](lua_State* L, engine::Object& self) { Pool(self).poolMap = ArgQueueMap(L, 3); }},
};

}  // namespace

ClassBinding AutoScaleTextBinding() {
  return {"AutoScaleText",
          [](const engine::Object& object) {
            // The pointer form gives null on a mismatch instead of throwing, and objects of
            // derived classes pass as well.
            return dynamic_cast<const AutoScaleText*>(&object) != nullptr;
          },
          kLabelMembers, std::size(kLabelMembers)};
}

ClassBinding SinglePoolBinding() {
  return {"SinglePool",
          [](const engine::Object& object) {
            return dynamic_cast<const SinglePool*>(&object) != nullptr;
          },
          kPoolMembers, std::size(kPoolMembers)};
}

// Neither class has class-wide members for scripts; their tables name them for the module.
void PushAutoScaleTextClass(lua_State* L) {
  lua_newtable(L);
}
void PushSinglePoolClass(lua_State* L) {
  lua_newtable(L);
}

}  // namespace qm::lua
