/*
 * Checks the order in which TextSettings::Get tries its sources. The fixture runs a Player on a
 * temporary package directory, with or without a built-in settings file, and the loader lambdas
 * record whether Get reached them.
 */
#include "engine/text_settings.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/player.h"
#include "testsupport/temp_dir.h"

namespace {

struct Fixture {
  // Declared before the player so that it is destroyed after it, and the directory exists for the
  // player's whole life.
  qmtest::TempDir dir;
  std::unique_ptr<engine::Player> player;
  explicit Fixture(const std::string& builtIn = {}) {
    std::filesystem::create_directories(dir / "resources");
    // The temporary stream closes at the end of this statement, so the text is written out before
    // the Player is built.
    if (!builtIn.empty()) std::ofstream(dir / "resources" / "TextSettings") << builtIn;
    player = std::make_unique<engine::Player>(
        engine::PlayerSettings{.packagePath = dir.path(), .persistentDataPath = dir / "data"});
  }
};

TEST(TextSettings, LoaderRunsOnlyWhenNothingIsCachedOrBuiltIn) {
  Fixture fixture;
  int calls = 0;
  engine::Handle<engine::TextSettings> answer;
  engine::TextSettings::SetLoader([&](const std::string& name) {
    ++calls;
    EXPECT_EQ(name, "TextSettings");
    return answer;
  });
  EXPECT_FALSE(engine::TextSettings::Get());  // nothing is cached, so the next call asks again
  answer =
      engine::MakeObject<engine::TextSettings>("TextSettings", std::vector<std::uint8_t>{'{', '}'});
  EXPECT_EQ(engine::TextSettings::Get(), answer);
  EXPECT_EQ(engine::TextSettings::Get(), answer);
  // The first Get asked and got nothing, the second asked and cached the answer, and the third was
  // served from the cache.
  EXPECT_EQ(calls, 2);
}

TEST(TextSettings, BuiltInSettingsWinOverTheLoader) {
  Fixture fixture(R"({"defaultFont": "DejaVuSans"})");
  bool asked = false;
  engine::TextSettings::SetLoader([&](const std::string&) {
    asked = true;
    return engine::Handle<engine::TextSettings>();
  });
  auto settings = engine::TextSettings::Get();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->defaultFontName(), "DejaVuSans");
  EXPECT_FALSE(asked);
}

}  // namespace
