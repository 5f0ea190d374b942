#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdio>
#include <filesystem>
#include <string>

#include "services/lua/lua_sandbox.h"
#include "services/lua/quillmere_lua.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

using qm::lua::Library;

int AppendChunk(lua_State*, const void* bytes, std::size_t size, void* out) {
  static_cast<std::string*>(out)->append(static_cast<const char*>(bytes), size);
  return 0;
}

// Bytecode of a small function, made in a full state outside the sandbox.
std::string Bytecode() {
  lua_State* L = luaL_newstate();
  EXPECT_EQ(luaL_loadstring(L, "return 'ran as bytecode'"), LUA_OK);
  std::string bytes;
  lua_dump(L, AppendChunk, &bytes, 0);
  lua_close(L);
  return bytes;
}

class LuaSandboxTest : public ::testing::Test {
 protected:
  LuaSandboxTest() {
    qm::lua::OpenSandbox(L_);
    Prepare(L_);
  }
  ~LuaSandboxTest() override { lua_close(L_); }

  // The module and the globals the attack scripts use: a path to plant a file at, a script
  // file and bytecode.
  void Prepare(lua_State* L) {
    luaL_requiref(L, "quillmere", qm::lua::OpenQuillmere, 1);
    lua_pop(L, 1);
    lua_pushstring(L, marker_.c_str());
    lua_setglobal(L, "marker");
    std::filesystem::path script = dir_ / "script.lua";
    FILE* file = std::fopen(script.c_str(), "w");
    std::fputs("return 'ran from a file'", file);
    std::fclose(file);
    lua_pushstring(L, script.c_str());
    lua_setglobal(L, "script");
    std::string bytecode = Bytecode();
    lua_pushlstring(L, bytecode.data(), bytecode.size());
    lua_setglobal(L, "bytecode");
  }

  // Runs a script as a bundle's script is run; the error message, or "" when it ran.
  static std::string Run(lua_State* L, const std::string& script) {
    if (qm::lua::LoadScript(L, script, "=attack") == LUA_OK && lua_pcall(L, 0, 1, 0) == LUA_OK) {
      lua_settop(L, 0);
      return "";
    }
    std::string message = lua_tostring(L, -1) ? lua_tostring(L, -1) : "?";
    lua_settop(L, 0);
    return message.empty() ? "?" : message;
  }
  std::string Run(const std::string& script) { return Run(L_, script); }

  qmtest::TempDir dir_;
  std::string marker_ = (dir_.path() / "planted").string();
  lua_State* L_ = luaL_newstate();
};

TEST_F(LuaSandboxTest, AttackScriptsAreRefusedAndLeaveNoTrace) {
  const char* attacks[] = {
      "os.execute('touch ' .. marker)",
      "io.open(marker, 'w'):write('x')",
      "assert(package.loadlib('libc.so.6', 'system'))",
      "require('io').open(marker, 'w'):close()",
      "require('package')",
      "debug.getregistry()",
      "assert(dofile(script) == 'ran from a file')",
      "assert(loadfile(script))",
      "load(string.dump(function() end))",
      "assert(load(bytecode))()",
      "assert(load(bytecode, 'x', 'b'))()",
      "local sent = false\n"
      "assert(load(function() if sent then return nil end sent = true return bytecode end))()",
      "assert(getmetatable('').__index.dump)",
  };
  // Each attack works in a state with every standard library, so a refusal below is the
  // sandbox's doing.
  lua_State* full = luaL_newstate();
  luaL_openlibs(full);
  Prepare(full);
  for (const char* attack : attacks) EXPECT_EQ(Run(full, attack), "") << attack;
  lua_close(full);
  ASSERT_TRUE(std::filesystem::remove(marker_));

  for (const char* attack : attacks) EXPECT_NE(Run(attack), "") << attack;
  EXPECT_FALSE(std::filesystem::exists(marker_));
  EXPECT_NE(Run("assert(load(bytecode))").find("binary chunk"), std::string::npos);
}

TEST_F(LuaSandboxTest, ScriptsKeepTheSafeLibrariesTextLoadAndOpenedModules) {
  EXPECT_EQ(Run(R"(
    assert(load("return 1 + 1")() == 2)
    assert(load("return x", "chunk", "bt", {x = 5})() == 5)
    assert(select("#", load("return x", "chunk", "t")) == 1)
    assert(string.format("%03d", 7) == "007" and table.concat({1, 2}, ",") == "1,2")
    assert(math.max(1, 3) == 3 and utf8.len("Grüße") == 5)
    local co = coroutine.wrap(function() coroutine.yield(4) end)
    assert(co() == 4)
    assert(require("quillmere").SUtil ~= nil and require("string") == string)
    assert(os == nil and io == nil and debug == nil and package == nil)
  )"),
            "");
}

TEST_F(LuaSandboxTest, BinaryChunksAreRefusedByTheScriptLoader) {
  std::string bytecode = Bytecode();
  ASSERT_NE(qm::lua::LoadScript(L_, bytecode, "=bundle"), LUA_OK);
  EXPECT_NE(std::string(lua_tostring(L_, -1)).find("binary chunk"), std::string::npos);
}

TEST_F(LuaSandboxTest, WideningOpensOnlyWhatItNamesAndSaysSo) {
  qmtest::LogCapture log;
  qm::lua::Widen(L_, {Library::Os});
  EXPECT_EQ(Run("assert(type(os.time()) == 'number') assert(io == nil and debug == nil)"), "");
  EXPECT_NE(Run("assert(load(bytecode))()"), "");
  auto lines = log.messages(engine::LogType::Log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("os"), std::string::npos);

  qm::lua::Widen(L_, {Library::Io, Library::Package});
  EXPECT_EQ(Run("assert(io.open and package.loadlib)"), "");
  EXPECT_NE(Run("assert(load(bytecode))()"), "");
}

}  // namespace
