// SoundManager as scripts see it: Instance, SetLoadAdapter, every operation, and the fields
// SoundSource, BGMSource, isAllBGMPlay and isAllSoundPlay.
#include "services/lua/lua_clip_loader.h"
#include "services/lua/lua_support.h"
#include "services/sound_manager.h"

namespace qm::lua {

namespace {

// Reads the object a script passes with the colon call. With a dot, as in m.PlayBGM("a", "b"),
// index 1 holds the string "a" and the call fails with a bad argument 'self'.
SoundManager& Self(lua_State* L) {
  engine::Handle<SoundManager> self = ArgObject<SoundManager>(L, 1, "self");
  return *self.shared();
}

// The cast is unchecked. It holds because a property accessor runs only after
// SoundManagerBinding's dynamic_cast has matched the object.
SoundManager& As(engine::Object& object) {
  return static_cast<SoundManager&>(object);
}

// A method taking (soundName, group).
template <void (SoundManager::*Operation)(const std::string&, const std::string&)>
int NamedPlay(lua_State* L) {
  // C++ leaves the order of the two argument reads open, so when both are bad either one may be
  // named in the error.
  return Guard(L, [L] {
    (Self(L).*Operation)(ArgString(L, 2, "soundName"), ArgString(L, 3, "groupName"));
    return 0;
  });
}

// A method taking (soundName, groupName, AudioIndex, Loop).
template <void (SoundManager::*Operation)(const std::string&, const std::string&, int, bool)>
int IndexedPlay(lua_State* L) {
  // For m:PlaySoundPro("hit", "ui", 2, true) the index 2 sits at stack position 4 and true at 5.
  // No argument has a default: leaving out Loop is an error, not false.
  return Guard(L, [L] {
    (Self(L).*Operation)(ArgString(L, 2, "soundName"), ArgString(L, 3, "groupName"),
                         ArgInt32(L, 4, "AudioIndex"), ArgBool(L, 5, "Loop"));
    return 0;
  });
}

template <void (SoundManager::*Operation)()>
int NoArguments(lua_State* L) {
  return Guard(L, [L] {
    (Self(L).*Operation)();
    return 0;
  });
}

// The index must be a whole number: 2 and 2.0 pass, 2.5 and "2" are refused. It is not compared
// with the number of audio sources here.
template <void (SoundManager::*Operation)(int)>
int IndexOnly(lua_State* L) {
  return Guard(L, [L] {
    (Self(L).*Operation)(ArgInt32(L, 2, "AudioIndex"));
    return 0;
  });
}

// Lua numbers are doubles, so the value is narrowed to float on its way in, with no range check at
// this level.
template <void (SoundManager::*Operation)(float)>
int VolumeOnly(lua_State* L) {
  return Guard(L, [L] {
    (Self(L).*Operation)(static_cast<float>(ArgNumber(L, 2, "val")));
    return 0;
  });
}

template <float (SoundManager::*Operation)()>
int VolumeGetter(lua_State* L) {
  return Guard(L, [L] {
    // Widening keeps the float's rounding: a volume of 0.1f reaches Lua as about 0.1000000015 and
    // does not equal the script's 0.1, while 0.5 comes back exact.
    lua_pushnumber(L, static_cast<lua_Number>((Self(L).*Operation)()));
    return 1;
  });
}

// Chooses the overload by the type at index 2. Only a real string selects the name form, which
// then also requires groupName; a number goes to the clip form and is refused there.
int PlaySound(lua_State* L) {
  return Guard(L, [L] {
    // PlaySound(clip) or PlaySound(soundName, groupName).
    if (lua_type(L, 2) == LUA_TSTRING) {
      Self(L).PlaySound(ArgString(L, 2, "soundName"), ArgString(L, 3, "groupName"));
    } else {
      // The last argument allows nil, so a script may pass on a missing clip, which arrives as an
      // empty handle.
      Self(L).PlaySound(ArgObject<engine::AudioClip>(L, 2, "clip", true));
    }
    return 0;
  });
}

int SetSlotSoundValue(lua_State* L) {
  return Guard(L, [L] {
    // Here the value comes first and the index second, the reverse of what the name may suggest to
    // a script writer.
    Self(L).SetSlotSoundValue(static_cast<float>(ArgNumber(L, 2, "val")), ArgInt32(L, 3, "index"));
    return 0;
  });
}

// FindMember searches this table by exact name. An entry with a function is a method; one with
// nullptr there is a property and must have a getter, because ObjectIndex calls it without a
// check.
const Member kMembers[] = {
    {"PlaySound", PlaySound},
    {"PlayBGM", NamedPlay<&SoundManager::PlayBGM>},
    {"SlotPlayBGM", NamedPlay<&SoundManager::SlotPlayBGM>},
    {"SlotPlayOneShot", NamedPlay<&SoundManager::SlotPlayOneShot>},
    {"PlaySoundPro", IndexedPlay<&SoundManager::PlaySoundPro>},
    {"SlotPlaySound", IndexedPlay<&SoundManager::SlotPlaySound>},
    {"CloseSoundPro", IndexOnly<&SoundManager::CloseSoundPro>},
    {"SlotStopSoundPro", IndexOnly<&SoundManager::SlotStopSoundPro>},
    {"CloseSound", NoArguments<&SoundManager::CloseSound>},
    {"CloseBGM", NoArguments<&SoundManager::CloseBGM>},
    {"CloseAllSound", NoArguments<&SoundManager::CloseAllSound>},
    {"PlayAllSound", NoArguments<&SoundManager::PlayAllSound>},
    {"CloseAllBGM", NoArguments<&SoundManager::CloseAllBGM>},
    {"PlayAllBGM", NoArguments<&SoundManager::PlayAllBGM>},
    {"SetBGMValue", VolumeOnly<&SoundManager::SetBGMValue>},
    {"SetSlotBGMValue", VolumeOnly<&SoundManager::SetSlotBGMValue>},
    {"SetSoundValue", VolumeOnly<&SoundManager::SetSoundValue>},
    {"SetSlotSoundValue", SetSlotSoundValue},
    {"GetBGMValue", VolumeGetter<&SoundManager::GetBGMValue>},
    {"GetSlotBGMValue", VolumeGetter<&SoundManager::GetSlotBGMValue>},
    {"PauseBGM", NoArguments<&SoundManager::PauseBGM>},
    {"UnPauseBGM", NoArguments<&SoundManager::UnPauseBGM>},
    {"SlotPauseBGM", NoArguments<&SoundManager::SlotPauseBGM>},
    {"SlotUnPauseBGM", NoArguments<&SoundManager::SlotUnPauseBGM>},
    {"PauseSlotSound", NoArguments<&SoundManager::PauseSlotSound>},
    {"UnPauseSlotSound", NoArguments<&SoundManager::UnPauseSlotSound>},
    {"SoundSource", nullptr,
     [](lua_State* L, engine::Object& self) { PushObjectList(L, As(self).SoundSource); },
     [](lua_State* L, engine::Object& self) {
       // The whole list is read before the assignment, so a bad entry throws and leaves the field
       // unchanged. Reading the field gives a fresh table, so m.SoundSource[1] = x changes only
       // that copy; scripts must assign the table back.
       As(self).SoundSource = ArgObjectList<engine::AudioSource>(L, 3, "SoundSource");
     }},
    {"BGMSource", nullptr,
     [](lua_State* L, engine::Object& self) { PushObjectList(L, As(self).BGMSource); },
     [](lua_State* L, engine::Object& self) {
       As(self).BGMSource = ArgObjectList<engine::AudioSource>(L, 3, "BGMSource");
     }},
    {"isAllBGMPlay", nullptr,
     [](lua_State* L, engine::Object& self) { lua_pushboolean(L, As(self).isAllBGMPlay); },
     [](lua_State* L, engine::Object& self) {
       // Index 3 is the new value, as __newindex receives object, key and value. Only true or
       // false is accepted; nil and 0 throw.
       As(self).isAllBGMPlay = ArgBool(L, 3, "isAllBGMPlay");
     }},
    {"isAllSoundPlay", nullptr,
     [](lua_State* L, engine::Object& self) { lua_pushboolean(L, As(self).isAllSoundPlay); },
     [](lua_State* L, engine::Object& self) {
       As(self).isAllSoundPlay = ArgBool(L, 3, "isAllSoundPlay");
     }},
};

// Called with a dot, so index 1 is the loader itself. Nil or no argument passes a null adapter.
int SetLoadAdapter(lua_State* L) {
  return Guard(L, [L] {
    if (lua_isnoneornil(L, 1)) {
      SoundManager::SetLoadAdapter(nullptr);
    } else {
      SoundManager::SetLoadAdapter(MakeLuaLoadAdapter(L, 1));
    }
    return 0;
  });
}

int ClassIndex(lua_State* L) {
  return Guard(L, [L] {
    // The type test comes first because lua_tostring answers null for keys such as tables, which
    // strcmp cannot take. Instance is asked for on every read and is not stored in the class
    // table.
    if (lua_type(L, 2) == LUA_TSTRING && std::strcmp(lua_tostring(L, 2), "Instance") == 0) {
      PushObject(L, SoundManager::Instance());
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
}

int ClassNewIndex(lua_State* L) {
  // Needs no Guard: no C++ object is alive here for the long jump to skip.
  return luaL_error(L, "SoundManager has no writable class member");
}

}  // namespace

ClassBinding SoundManagerBinding() {
  return {"SoundManager",
          [](const engine::Object& object) {
            return dynamic_cast<const SoundManager*>(&object) != nullptr;
          },
          kMembers, std::size(kMembers)};
}

void PushSoundManagerClass(lua_State* L) {
  lua_createtable(L, 0, 1);
  // Stored as a plain entry, so reading it does not reach ClassIndex; Instance has no such entry
  // and does.
  lua_pushcfunction(L, SetLoadAdapter);
  lua_setfield(L, -2, "SetLoadAdapter");
  SetClassAccessors(L, ClassIndex, ClassNewIndex);
}

}  // namespace qm::lua
