// SUtil as scripts see it: every public member, IsLog read and write, the two time stamps as
// read-only class properties.
#include "crypto/text.h"
#include "services/lua/lua_support.h"
#include "services/s_util.h"

namespace qm::lua {

namespace {

// Passes the length, so text with zero bytes reaches Lua whole.
void PushText(lua_State* L, const std::string& text) {
  lua_pushlstring(L, text.data(), text.size());
}

int GetDotChar(lua_State* L) {
  return Guard(L, [L] {
    // The single UTF-16 unit may take several UTF-8 bytes, so # on the result in Lua can be more
    // than 1.
    PushText(L, qm::Utf16ToUtf8(std::u16string(1, SUtil::GetDotChar())));
    return 1;
  });
}

// SUtil functions are called with a dot: the first real argument is at index 1, with no object
// before it.
int ToKMBTUnitString(lua_State* L) {
  return Guard(L, [L] {
    PushText(L, SUtil::ToKMBTUnitString(ArgNumber(L, 1, "value")));
    return 1;
  });
}

// Takes a 64-bit integer because a double is exact only up to 2^53: 9007199254740993 would turn
// into 9007199254740992 on the way through ArgNumber.
int ToKMBTUnitStringL(lua_State* L) {
  return Guard(L, [L] {
    PushText(L, SUtil::ToKMBTUnitStringL(ArgInteger(L, 1, "value")));
    return 1;
  });
}

// The number must come as text; ArgString refuses a plain Lua number.
int ToKMBTUnitStringStr(lua_State* L) {
  return Guard(L, [L] {
    PushText(L, SUtil::ToKMBTUnitStringStr(ArgString(L, 1, "numberStr")));
    return 1;
  });
}

int NumberToString(lua_State* L) {
  return Guard(L, [L] {
    // All three arguments are required, and isTrimZero must be a real boolean, as ArgBool does not
    // treat nil as false.
    PushText(L, SUtil::NumberToString(ArgNumber(L, 1, "value"), ArgInt32(L, 2, "keepCount"),
                                      ArgBool(L, 3, "isTrimZero")));
    return 1;
  });
}

int ToThousandsTagString(lua_State* L) {
  return Guard(L, [L] {
    PushText(L, SUtil::ToThousandsTagString(ArgNumber(L, 1, "value")));
    return 1;
  });
}

int ToThousandsTagStringL(lua_State* L) {
  return Guard(L, [L] {
    // Read as an integer for the same reason as in ToKMBTUnitStringL; a value with a fraction is
    // refused.
    PushText(L, SUtil::ToThousandsTagStringL(ArgInteger(L, 1, "value")));
    return 1;
  });
}

int ToBase64String(lua_State* L) {
  return Guard(L, [L] {
    PushText(L, SUtil::ToBase64String(ArgString(L, 1, "value")));
    return 1;
  });
}

int FromBase64String(lua_State* L) {
  return Guard(L, [L] {
    // Bytes come back as a Lua string; failures (no text included) log and answer nil.
    auto bytes = lua_type(L, 1) == LUA_TSTRING ? SUtil::FromBase64String(ArgString(L, 1, "value"))
                                               : SUtil::FromBase64String(nullptr);
    // Tests whether there is a result, not its size: decoding to zero bytes gives an empty string,
    // and only failure gives nil.
    if (bytes) {
      lua_pushlstring(L, reinterpret_cast<const char*>(bytes->data()), bytes->size());
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
}

int CheckObj(lua_State* L) {
  return Guard(L, [L] {
    // Accepts any value. ToObject turns nil, numbers and foreign userdata into an empty handle, so
    // a script can test something without risking an argument error.
    lua_pushboolean(L, SUtil::CheckObj(ToObject(L, 1)));
    return 1;
  });
}

int ClassIndex(lua_State* L) {
  return Guard(L, [L] {
    std::string key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "";
    if (key == "IsLog") {
      lua_pushboolean(L, SUtil::IsLog);
    } else if (key == "localTimeStamp") {
      // Calls SUtil on every read, so a script that needs one consistent time should keep the
      // value in a local.
      lua_pushinteger(L, SUtil::localTimeStamp());
    } else if (key == "localTimeStampMill") {
      lua_pushinteger(L, SUtil::localTimeStampMill());
    } else {
      lua_pushnil(L);
    }
    return 1;
  });
}

int ClassNewIndex(lua_State* L) {
  return Guard(L, [L] {
    std::string key = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "?";
    // The time stamps are refused here too, although they can be read.
    if (key != "IsLog") throw std::invalid_argument("SUtil has no writable member '" + key + "'");
    // Index 3 is the assigned value, after the class table and the key; anything but a boolean
    // throws and leaves the flag as it was.
    SUtil::IsLog = ArgBool(L, 3, "IsLog");
    return 0;
  });
}

}  // namespace

void PushSUtilClass(lua_State* L) {
  const luaL_Reg functions[] = {{"GetDotChar", GetDotChar},
                                {"ToKMBTUnitString", ToKMBTUnitString},
                                {"ToKMBTUnitStringL", ToKMBTUnitStringL},
                                {"ToKMBTUnitStringStr", ToKMBTUnitStringStr},
                                {"NumberToString", NumberToString},
                                {"ToThousandsTagString", ToThousandsTagString},
                                {"ToThousandsTagStringL", ToThousandsTagStringL},
                                {"ToBase64String", ToBase64String},
                                {"FromBase64String", FromBase64String},
                                {"CheckObj", CheckObj},
                                {nullptr, nullptr}};
  // luaL_newlib takes the table size from the array's type, so functions must stay an array and
  // not become a pointer. IsLog and the time stamps are left out on purpose: an entry in the table
  // would keep Lua from calling ClassIndex and ClassNewIndex for that key.
  luaL_newlib(L, functions);
  SetClassAccessors(L, ClassIndex, ClassNewIndex);
}

}  // namespace qm::lua
