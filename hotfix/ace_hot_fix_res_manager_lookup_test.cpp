/*
 * Checks how resource paths turn into bundle and asset names, and what the two loaders open on the
 * way to an asset. The grammar cases call the static name functions directly, while the Lookup
 * cases write a directory of small bundles, build the registry from it and load through it. Which
 * bundles were opened is read from LoadedAbRes and, for the order of dependencies, from the
 * captured log. The registry must be refreshed before a load, since bundle names are resolved
 * through it.
 */
#include <gtest/gtest.h>

#include "engine/player.h"
#include "engine/resources.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "sdk/main_sdk.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"

namespace {

using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::MainSdk;
using Manager = AceHotFixResManager;

// The table covers empty parts at the start, middle and end of a path. In "A//B/Panel" the empty
// middle part still adds its separator, giving the double one in "resources_a__b".
TEST(AssetNameGrammar, SplitsPathsIntoBundleAndAssetNames) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource());
  engine::Player player(fixture.playerSettings());
  struct Case {
    const char* path;
    const char* extension;
    const char* bundle;
    const char* asset;
  };
  for (const auto& [path, extension, bundle, asset] : std::vector<Case>{
           {"Logo", ".png", "resources", "Logo.png"},
           {"UI/Main/Panel", "", "resources_ui_main", "Panel"},
           {"My_Ui/Big_Part/X", "", "resources_my-ui_big-part", "X"},
           {"A//B/Panel", "", "resources_a__b", "Panel"},
           {"UI/", "", "resources_ui", ""},
           {"/Top", "", "resources_", "Top"},
       }) {
    SCOPED_TRACE(path);
    auto address = Manager::AssetAddressOf(path, extension);
    EXPECT_EQ(address.bundle, bundle);
    EXPECT_EQ(address.asset, asset);
  }
  // Separators inside parts are escaped, so the marker only forms across parts.
  EXPECT_EQ(Manager::FuiBundleNameOf("A/Resources/B/resources/Inner/Atlas"), "_resources_inner");
  EXPECT_EQ(Manager::FuiBundleNameOf("Top_resources_X/Atlas"), "resources_top-resources-x");
  EXPECT_EQ(Manager::FuiBundleNameOf("Packs/UI/Atlas"), "resources_packs_ui");
  // With a single part there is no directory to add or search, so the marker text inside the file
  // name has no effect and the bare prefix remains.
  EXPECT_EQ(Manager::FuiBundleNameOf("Atlas_resources_x"), "resources");
}

class Lookup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto source = qmtest::BaseSetSource(1);
    // resources_ui_main reaches resources_fonts twice, directly and through resources_atlas, and
    // also names resources_missing, which the catalogue does not hold.
    source.groups.push_back(
        {"game",
         true,
         {qmtest::TextBundle("resources_ui_main", {{"Panel", "panel"}, {"Panel.json", "{}"}},
                             {"resources_atlas", "resources_missing", "resources_fonts"}),
          qmtest::TextBundle("resources_atlas", {{"Atlas", "a"}}, {"resources_fonts"}),
          qmtest::TextBundle("_resources_inner", {{"Page", "page"}})}});
    fixture_.WriteDirectory(source, fixture_.lastDir());
    fixture_.WritePackage(qmtest::BaseSetSource(1));
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
    std::int32_t version = 0;
    Manager::RefreshAbCfg(version, fixture_.lastDir().string());
  }
  qmtest::PackageFixture fixture_;
  std::unique_ptr<engine::Player> player_;
};

TEST_F(Lookup, LoadAssetOpensTheBundleAndItsDependenciesInListOrder) {
  // The order of opening is read back from log messages, so logging is switched on before the
  // load.
  MainSdk::IsLog = true;
  qmtest::LogCapture log;
  auto panel = Manager::LoadAsset<engine::TextAsset>("UI/Main/Panel");
  ASSERT_TRUE(panel);
  EXPECT_EQ(panel->text(), "panel");
  std::vector<std::string> depends;
  for (const auto& message : log.messages(engine::LogType::Log)) {
    auto at = message.find("depends on ");
    // The marker "depends on " is 11 characters long, so the rest of the message is the
    // dependency's name.
    if (at != std::string::npos) depends.push_back(message.substr(at + 11));
  }
  // resources_fonts appears once despite its two routes, and ahead of resources_missing although
  // the direct list names it last.
  EXPECT_EQ(depends,
            (std::vector<std::string>{"resources_atlas", "resources_fonts", "resources_missing"}));
  EXPECT_TRUE(Manager::LoadedAbRes.at("resources_atlas"));
  EXPECT_TRUE(Manager::LoadedAbRes.at("resources_fonts"));
  EXPECT_FALSE(Manager::LoadedAbRes.contains("resources_missing"));  // unknown: nothing recorded

  EXPECT_EQ(Manager::LoadAsset<engine::TextAsset>("ui/main/Panel", ".json")->text(), "{}");
  // Asking by type name gives the same object as the typed overload, not a second copy.
  EXPECT_EQ(Manager::LoadAsset("UI/Main/Panel", "", "TextAsset"), panel);
  EXPECT_FALSE(Manager::LoadAsset<engine::TextAsset>("UI/Main/panel"));  // asset names keep case
  EXPECT_FALSE(Manager::LoadAsset("UI/Main/Panel", "", "TextSettings"));
  EXPECT_FALSE(Manager::LoadAsset<engine::TextAsset>(""));
  EXPECT_FALSE(Manager::LoadAsset<engine::TextAsset>("Nowhere/Panel"));
}

TEST_F(Lookup, AnEmptyAssetNameStillOpensTheBundle) {
  // The trailing slash leaves an empty last part: the bundle is opened, then LoadAsset returns
  // before it reaches the dependencies.
  EXPECT_FALSE(Manager::LoadAsset<engine::Object>("UI/Main/"));
  EXPECT_TRUE(Manager::LoadedAbRes.contains("resources_ui_main"));
  EXPECT_FALSE(Manager::LoadedAbRes.contains("resources_atlas"));
}

TEST_F(Lookup, TheUiLoaderOpensOnlyTheBundleAndReportsItsReleaseMode) {
  // Starts from a value the loader never assigns, so the checks below prove that it was written.
  engine::ReleaseMode mode = engine::ReleaseMode::Keep;
  // The joined name "resources_ui_resources_inner" is cut at the marker to "_resources_inner",
  // which is the bundle the fixture wrote.
  auto page = Manager::LoadFuiAsset("Ui/Resources/Inner/Page", "", "", mode);
  ASSERT_TRUE(page);
  EXPECT_EQ(mode, engine::ReleaseMode::Custom);
  Manager::LoadFuiAsset("UI/Main/Panel", "", "", mode);
  EXPECT_EQ(mode, engine::ReleaseMode::Custom);
  EXPECT_FALSE(Manager::LoadedAbRes.contains("resources_atlas"));
  // The bundle opens and only the asset is absent, so the mode stays Custom.
  EXPECT_FALSE(Manager::LoadFuiAsset("UI/Main/Absent", "", "", mode));
  EXPECT_EQ(mode, engine::ReleaseMode::Custom);
  // No bundle is registered as "resources_other", so the mode changes to Unload.
  EXPECT_FALSE(Manager::LoadFuiAsset("Other/Thing", "", "", mode));
  EXPECT_EQ(mode, engine::ReleaseMode::Unload);
}

}  // namespace
