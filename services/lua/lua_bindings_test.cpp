#include <gtest/gtest.h>

#include <lua.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/culture.h"
#include "engine/player.h"
#include "services/auto_scale_text.h"
#include "services/lua/lua_sandbox.h"
#include "services/lua/quillmere_lua.h"
#include "services/s_util.h"
#include "services/single_pool.h"
#include "services/sound_manager.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

using engine::Handle;

// The script lies beside this file.
std::filesystem::path ScriptPath() {
  // The path comes from the compiled source path, so the source tree must still be there when the
  // test runs.
  return std::filesystem::path(__FILE__).parent_path() / "bindings_test.lua";
}

class LuaBindingsTest : public ::testing::Test {
 protected:
  LuaBindingsTest() {
    engine::Culture::SetCurrent("en-US");
    qm::lua::OpenSandbox(L_);
    luaL_requiref(L_, "quillmere", qm::lua::OpenQuillmere, 0);
    lua_pop(L_, 1);

    auto sound = engine::GameObject::Create("sound");
    manager_ = sound->AddComponent<SoundManager>();
    for (int i = 0; i < 2; ++i)
      manager_->BGMSource.push_back(sound->AddComponent<engine::AudioSource>());
    for (int i = 0; i < 4; ++i)
      manager_->SoundSource.push_back(sound->AddComponent<engine::AudioSource>());

    std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
    auto font = engine::MakeObject<engine::Font>(
        "DejaVuSans", std::vector<std::uint8_t>{std::istreambuf_iterator<char>(in),
                                                std::istreambuf_iterator<char>()});
    auto label_object = engine::GameObject::Create("label");
    auto label = std::make_shared<AutoScaleText>();
    label->font(font);
    label->rectSize({50, 20});
    label_object->Attach(label);
    label_ = Handle<AutoScaleText>(label);

    auto holder = engine::GameObject::Create("pool");
    pool_ = holder->AddComponent<SinglePool>();
    pool_->items = {engine::GameObject::Create("coin")};
    stored_ = engine::GameObject::Create("stored");

    SetGlobal("manager", manager_);
    SetGlobal("label", label_);
    SetGlobal("pool", pool_);
    SetGlobal("stored", stored_);
    lua_newtable(L_);
    qm::lua::PushObject(L_, theme_);
    lua_setfield(L_, -2, "theme");
    lua_setglobal(L_, "clips");
  }
  ~LuaBindingsTest() override {
    if (L_ != nullptr) lua_close(L_);
  }
  void SetGlobal(const char* name, const Handle<engine::Object>& object) {
    qm::lua::PushObject(L_, object);
    lua_setglobal(L_, name);
  }
  std::string Field(const char* name) {
    lua_getfield(L_, -1, name);
    std::string text = lua_isboolean(L_, -1)
                           ? (lua_toboolean(L_, -1) ? "true" : "false")
                           : (lua_tostring(L_, -1) ? lua_tostring(L_, -1) : "nil");
    lua_pop(L_, 1);
    return text;
  }

  qmtest::TempDir dir_;
  engine::Player player_{engine::PlayerSettings{.persistentDataPath = dir_.path()}};
  lua_State* L_ = luaL_newstate();
  Handle<SoundManager> manager_;
  Handle<AutoScaleText> label_;
  Handle<SinglePool> pool_;
  Handle<engine::GameObject> stored_;
  Handle<engine::AudioClip> theme_ = engine::MakeObject<engine::AudioClip>("theme");
};

TEST_F(LuaBindingsTest, ScriptReachesEachBoundClass) {
  qmtest::LogCapture log;
  // On failure the error message is on top of the stack and gets printed; on success the script's
  // result table is there, where Field expects it.
  ASSERT_EQ(luaL_dofile(L_, ScriptPath().c_str()), LUA_OK) << lua_tostring(L_, -1);
  ASSERT_TRUE(lua_istable(L_, -1));

  EXPECT_TRUE(manager_->BGMSource[0]->clip() == theme_);
  EXPECT_TRUE(manager_->BGMSource[0]->isPlaying());
  EXPECT_EQ(Field("bgmVolume"), "0.25");
  EXPECT_EQ(Field("soundSwitch"), "false");
  EXPECT_FALSE(manager_->isAllBGMPlay);
  EXPECT_EQ(manager_->SoundSource[0]->volume(), 0.0f);
  EXPECT_EQ(Field("sourceCount"), "4");
  EXPECT_EQ(Field("requests"), "music/theme:AudioClip");
  EXPECT_NE(Field("indexError").find("SoundSource has no entry 17"), std::string::npos);
  EXPECT_NE(Field("argumentError").find("bad argument"), std::string::npos);
  EXPECT_NE(Field("loaderError").find("no bundle missing"), std::string::npos);

  EXPECT_EQ(Field("dot"), ".");
  EXPECT_EQ(Field("units"), "1.23K 1.23M 123K");
  EXPECT_EQ(Field("fixed"), "3.14");
  EXPECT_EQ(Field("grouped"), "1,234,567 -5");
  EXPECT_EQ(Field("base64"), "R3LDvMOfZQ==");
  EXPECT_EQ(Field("decoded"), "Grüße");
  EXPECT_EQ(Field("badBase64"), "true");
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
  EXPECT_EQ(Field("stampsAgree"), "true");
  EXPECT_EQ(Field("alive"), "true");
  EXPECT_EQ(Field("isLog"), "true");
  EXPECT_TRUE(SUtil::IsLog);
  EXPECT_NE(Field("rangeError").find("keepCount"), std::string::npos);

  EXPECT_EQ(Field("labelText"), "Wide label text");
  EXPECT_EQ(label_->text(), "Wide label text");
  EXPECT_LT(label_->gameObject()->transform().localScale.x, 1.0f);

  EXPECT_EQ(Field("editor"), "true");
  EXPECT_TRUE(pool_->editorSettting);
  EXPECT_EQ(Field("items"), "1");
  EXPECT_EQ(Field("first"), "true");
  EXPECT_EQ(Field("copyName"), "Object: coin");
  EXPECT_EQ(Field("queues"), "0");
  EXPECT_EQ(Field("unknown"), "true");
  EXPECT_NE(Field("writeError").find("no writable member 'size'"), std::string::npos);
  // The pool's child is still attached when the script ends and is gone only after the tick, so
  // the count is read on both sides of it.
  EXPECT_EQ(pool_->gameObject()->transform().childCount(), 1);
  player_.Tick();
  EXPECT_EQ(pool_->gameObject()->transform().childCount(), 0);
}

TEST_F(LuaBindingsTest, LuaLoaderErrorsReachCppCallersAndAClosedStateLoadsNothing) {
  // The loader raises a Lua error for "bad" and answers nil for any name that `clips` lacks.
  ASSERT_EQ(luaL_dostring(L_, R"(
    local q = require("quillmere")
    q.SoundManager.SetLoadAdapter(function(abName, fileName)
      if fileName == "bad" then error("broken loader") end
      return clips[fileName]
    end))"),
            LUA_OK)
      << lua_tostring(L_, -1);
  // The Lua error has to cross PlayBGM as a C++ exception, and the next call shows that the loader
  // still works afterwards.
  EXPECT_THROW(manager_->PlayBGM("bad", "music"), std::runtime_error);
  manager_->PlayBGM("theme", "music");
  EXPECT_TRUE(manager_->BGMSource[0]->clip() == theme_);
  // Neither the failed nor the successful loader call may leave values on the Lua stack.
  EXPECT_EQ(lua_gettop(L_), 0);

  lua_close(L_);
  L_ = nullptr;
  // The installed loader outlives its Lua state. It must then answer nothing instead of using the
  // closed state, and the source loses the clip it had.
  manager_->PlayBGM("theme", "music");
  EXPECT_TRUE(manager_->BGMSource[0]->clip() == nullptr);
}

TEST_F(LuaBindingsTest, ObjectsKeepTheirIdentityAndMembersStayExact) {
  // Table keys compare full objects by identity, so `seen[manager]` is found only if the same
  // object is pushed as the same Lua value each time. In the list, `false` stands for an empty
  // handle, since a nil in last place would shorten the list to one entry.
  ASSERT_EQ(luaL_dostring(L_, R"(
    local q = require("quillmere")
    local seen = {}
    seen[q.SoundManager.Instance] = true
    assert(seen[manager], "one object is one Lua value")
    assert(manager.BGMvolume == nil, "volume fields are not visible")
    assert(label.MaxWidth == nil and pool.Spawn ~= nil)
    assert(not pcall(function() q.SoundManager.Instance = manager end))
    manager.SoundSource = { manager.SoundSource[1], false }
    return #manager.SoundSource, manager.SoundSource[2])"),
            LUA_OK)
      << lua_tostring(L_, -1);
  // The chunk's two results lie in order on the stack, the length at -2 and the second entry at
  // -1.
  EXPECT_EQ(lua_tointeger(L_, -2), 2);
  EXPECT_FALSE(lua_toboolean(L_, -1));
  ASSERT_EQ(manager_->SoundSource.size(), 2u);
  EXPECT_TRUE(manager_->SoundSource[1] == nullptr);
}

}  // namespace
