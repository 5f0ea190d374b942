#include "pack/project.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "engine/player.h"
#include "engine/resources.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "pack/package_build.h"
#include "testsupport/package_fixture.h"
#include "testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceHotFixResManager;

std::vector<std::uint8_t> ReadBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path ExampleProject() {
  return fs::path(QM_SOURCE_DIR) / "examples" / "project";
}

TEST(PackExample, BuildsAPackageThatTheResourceManagerStartsFromThroughFileRequests) {
  qmtest::TempDir dir;
  std::ofstream(dir / "module.so") << "module bytes";
  auto settings = qm::pack::BuildSettings::Default();
  auto project = qm::pack::LoadProject(ExampleProject(), {.module = dir / "module.so"});
  auto built = qm::pack::BuildPackage(settings, project.source);
  qm::pack::WritePackage(settings, built, dir / "package");
  // Every shipped file is named by the MD5 of its content; the remote-only group is left out.
  for (const auto& bundle : built.bundles) {
    fs::path file = dir / "package" / "streaming" / bundle.fileName;
    ASSERT_EQ(fs::exists(file), bundle.inPackage) << bundle.name;
    if (bundle.inPackage && bundle.group != "base") {
      EXPECT_EQ(qm::pack::Md5Hex(ReadBytes(file)) + ".ab", bundle.fileName);
    }
  }

  engine::Player player({.packagePath = dir / "package", .persistentDataPath = dir / "data"});
  int calls = 0;
  AceHotFixResManager::Init([&] { ++calls; });
  for (int i = 0; i < 3000 && calls == 0; ++i) {
    player.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(calls, 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 1);
  // The base set came from the package; the other groups wait for the download manager.
  auto credits = AceHotFixResManager::LoadAsset<engine::TextAsset>("Fonts/credits", ".txt");
  ASSERT_TRUE(credits);
  EXPECT_EQ(credits->text().rfind("Fonts of the example game", 0), 0u);
  auto variants = AceHotFixResManager::LoadAsset<engine::TextAsset>("Shaders/shadervariants");
  ASSERT_TRUE(variants);  // from an encrypted bundle
  std::vector<std::string> missing;
  for (const auto& info : AceHotFixResManager::AbHotFixInfos) missing.push_back(info->name);
  EXPECT_EQ(missing, (std::vector<std::string>{"resources_ui_main", "resources_ui_atlas",
                                               "resources_levels", "resources_dlc"}));
  auto code = AceHotFixResManager::LoadABCode("game_core_asm");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->LoadAsset<engine::TextAsset>("QuillmereStart.dll.bytes")->text(), "module bytes");
}

TEST(PackExample, WritesARemoteRootForALaterVersion) {
  qmtest::TempDir dir;
  std::ofstream(dir / "module.so") << "module bytes";
  auto settings = qm::pack::BuildSettings::Default();
  auto project =
      qm::pack::LoadProject(ExampleProject(), {.module = dir / "module.so", .hotVersion = 2});
  auto built = qm::pack::BuildPackage(settings, project.source);
  qm::pack::WriteRemoteRoot(settings, built, dir / "remote");
  auto cfg = AceAbCfg::Load(dir / "remote" / "res_cfg.txt");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->hotVersion, 2);
  ASSERT_NE(cfg->FindAb("resources_dlc"), nullptr);
  EXPECT_EQ(cfg->FindAb("resources_dlc")->e, 1);
  EXPECT_EQ(cfg->FindAb("resources_ui_main")->parents,
            (std::vector<std::string>{"resources_ui_atlas", "resources_fonts"}));
  for (const auto& bundle : built.bundles) {
    EXPECT_EQ(fs::file_size(dir / "remote" / bundle.fileName), bundle.bytes.size());
  }
  // Unchanged content gives unchanged names from one build to the next.
  auto again = qm::pack::BuildPackage(settings, project.source);
  EXPECT_EQ(again.bundles[3].fileName, built.bundles[3].fileName);
}

TEST(LoadProject, RefusesBrokenProjectsWithTheFileAndTheProblem) {
  struct Case {
    const char* what;
    const char* json;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", "not a JSON object"},
      {"version as text", R"({"hotVersion": "1"})", "\"hotVersion\" must be an integer"},
      {"no folder", R"({"groups": [{"name": "g", "bundles": [{"name": "b"}]}]})",
       "needs a \"folder\""},
      {"missing folder",
       R"({"groups": [{"name": "g", "bundles": [{"name": "b", "folder": "nope"}]}]})", "no folder"},
      {"nested folder",
       R"({"groups": [{"name": "g", "bundles": [{"name": "b", "folder": "outer"}]}]})",
       "is a folder"},
      {"missing module", R"({"codes": [{"name": "c", "module": "none.so"}]})", "no module file"},
      {"unnamed bundle", R"({"codes": [{"folder": "outer"}]})", "needs a \"name\""},
  };
  for (const auto& [what, json, expected] : cases) {
    SCOPED_TRACE(what);
    qmtest::TempDir dir;
    fs::create_directories(dir / "outer" / "inner");
    std::ofstream(dir / qm::pack::kProjectFileName) << json;
    try {
      qm::pack::LoadProject(dir.path());
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(qm::pack::kProjectFileName), std::string::npos);
    }
  }
  qmtest::TempDir empty;
  EXPECT_THROW(qm::pack::LoadProject(empty.path()), std::runtime_error);
}

TEST(BuildPackage, RefusesNamesTheRegistryCouldNotServe) {
  auto settings = qm::pack::BuildSettings::Default();
  auto with = [](auto change) {
    auto source = qmtest::BaseSetSource();
    change(source);
    return source;
  };
  using Source = qm::pack::PackageSource;
  const std::vector<Source> refused = {
      with([](Source& s) { s.groups[0].bundles[1].name = "resources_shaders"; }),
      with([](Source& s) { s.groups[0].bundles[1].name = "Resources_Fonts"; }),
      with([](Source& s) { s.groups[0].bundles[1].name = ""; }),
      with([](Source& s) { s.groups[0].bundles[1].assets.clear(); }),
      with([](Source& s) { s.groups[0].inPackage = false; }),
  };
  for (const auto& source : refused) {
    EXPECT_THROW(qm::pack::BuildPackage(settings, source), std::invalid_argument);
  }
  EXPECT_NO_THROW(qm::pack::BuildPackage(settings, qmtest::BaseSetSource()));
}

}  // namespace
