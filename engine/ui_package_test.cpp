/*
 * Checks which source answers the UI package's requests: built-in resource or installed loader for
 * resources, registered font or path lookup for fonts. The hook lambdas write their arguments down
 * as one string joined with '|', so the tests can compare exactly what each hook was handed.
 */
#include "engine/ui_package.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/player.h"
#include "engine/resources.h"
#include "engine/text_settings.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(UIPackage, ResourceLoaderReplacesTheBuiltInOne) {
  qmtest::TempDir dir;
  std::filesystem::create_directories(dir / "resources");
  // The extension is part of the resource's name here, matching the built-in route, which joins
  // "panel" and ".bytes" before it loads.
  std::ofstream(dir / "resources" / "panel.bytes") << "built in";
  engine::Player player(
      engine::PlayerSettings{.packagePath = dir.path(), .persistentDataPath = dir / "data"});
  // Starts as a value that the built-in route does not set, so the Unload checked below must come
  // from the call.
  engine::ReleaseMode mode = engine::ReleaseMode::Keep;
  auto builtIn = engine::UIPackage::LoadResource("panel", ".bytes", "TextAsset", mode);
  ASSERT_TRUE(engine::HandleCast<engine::TextAsset>(builtIn));
  EXPECT_EQ(mode, engine::ReleaseMode::Unload);

  std::string seen;
  engine::UIPackage::SetResourceLoader([&](const std::string& name, const std::string& extension,
                                           const std::string& type,
                                           engine::ReleaseMode& releaseMode) {
    seen = name + "|" + extension + "|" + type;
    releaseMode = engine::ReleaseMode::Custom;
    // An empty answer, to show that LoadResource passes it back along with the mode set here.
    return engine::Handle<engine::Object>();
  });
  EXPECT_TRUE(engine::UIPackage::HasCustomResourceLoader());
  EXPECT_FALSE(engine::UIPackage::LoadResource("ui/main/panel", ".bytes", "TextAsset", mode));
  // Unlike the built-in route, the loader gets name and extension as separate arguments.
  EXPECT_EQ(seen, "ui/main/panel|.bytes|TextAsset");
  EXPECT_EQ(mode, engine::ReleaseMode::Custom);
}

TEST(UIPackage, FontLookupFallsBackToThePathLookupAndTakesOnlyFonts) {
  // The single byte is arbitrary: IsFont judges an object by its type and does not look at its
  // bytes.
  auto font = engine::MakeObject<engine::TextFontAsset>("Body", std::vector<std::uint8_t>{1});
  auto registered =
      engine::MakeObject<engine::TextFontAsset>("Title", std::vector<std::uint8_t>{2});
  std::vector<std::string> asked;
  engine::UIPackage::SetAssetLookup([&](const std::string& path, const std::string& extension,
                                        const std::string& type) -> engine::Handle<engine::Object> {
    asked.push_back(path + "|" + extension + "|" + type);
    if (path == "Fonts/Body") return font;
    // A real object of the wrong type, which separates "found but not a font" from "not found".
    if (path == "Fonts/Text")
      return engine::MakeObject<engine::TextAsset>("Text", std::vector<std::uint8_t>{});
    return {};
  });
  engine::UIPackage::RegisterFont("Title", registered);
  EXPECT_EQ(engine::UIPackage::GetFont("Title"), registered);
  EXPECT_EQ(engine::UIPackage::GetFont("Body"), font);
  EXPECT_FALSE(engine::UIPackage::GetFont("Text"));  // not a font
  EXPECT_FALSE(engine::UIPackage::GetFont("Missing"));
  // "Title" is absent because the registered font answered first, while "Text" was looked up and
  // then rejected. The trailing bars enclose an empty extension and an empty type.
  EXPECT_EQ(asked, (std::vector<std::string>{"Fonts/Body||", "Fonts/Text||", "Fonts/Missing||"}));
}

}  // namespace
