#include "pack/project.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine/player.h"
#include "engine/resources.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "pack/package_build.h"
#include "pack/project_check.h"
#include "testsupport/build_paths.h"
#include "testsupport/http_server.h"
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
  return qmtest::SourceDir() / "examples" / "project";
}

// Takes the example project through load, build, write and a real start. CheckProject is not
// called, so the module file can be plain text whose bytes are compared again at the end.
TEST(PackExample, BuildsAPackageThatTheResourceManagerStartsFromThroughFileRequests) {
  qmtest::TempDir dir;
  // The temporary stream closes at the end of the statement, so the bytes are on disk before
  // LoadProject reads the file.
  std::ofstream(dir / "module.so") << "module bytes";
  auto settings = qm::pack::BuildSettings::Default();
  auto project = qm::pack::LoadProject(ExampleProject(), {.module = dir / "module.so"});
  auto built = qm::pack::BuildPackage(settings, project.source);
  qm::pack::WritePackage(settings, built, dir / "package");
  // Every shipped file is named by the MD5 of its content; the remote-only group is left out.
  for (const auto& bundle : built.bundles) {
    fs::path file = dir / "package" / "streaming" / bundle.fileName;
    // Tests both directions: a shipped bundle must have its file and one that does not ship must
    // have none. The MD5 name is then compared just for shipped bundles outside the base group.
    ASSERT_EQ(fs::exists(file), bundle.inPackage) << bundle.name;
    if (bundle.inPackage && bundle.group != "base") {
      EXPECT_EQ(qm::pack::Md5Hex(ReadBytes(file)) + ".ab", bundle.fileName);
    }
  }

  engine::Player player({.packagePath = dir / "package", .persistentDataPath = dir / "data"});
  int calls = 0;
  AceHotFixResManager::Init([&] { ++calls; });
  // Ticks the player until the callback fires, at most 3000 times with a pause of at least 1 ms
  // after each tick. A start that never finishes thus ends the loop and fails the assertion below
  // instead of hanging the test.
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
  auto project = qm::pack::LoadProject(
      ExampleProject(), {.module = dir / "module.so", .hotVersion = 2, .minVersion = 2});
  auto built = qm::pack::BuildPackage(settings, project.source);
  qm::pack::WriteRemoteRoot(settings, built, dir / "remote");
  auto cfg = AceAbCfg::Load(dir / "remote" / "res_cfg.txt");
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->hotVersion, 2);
  EXPECT_EQ(cfg->minVersion, 2);  // players below it must take this version first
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

// Each case writes one faulty project file and looks for a part of the message, plus the project
// file's name. For the text { the input ends after its first column, so the place is 1:2.
TEST(LoadProject, RefusesBrokenProjectsWithTheFileAndTheProblem) {
  struct Case {
    const char* what;
    const char* json;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"not JSON", "{", "1:2: not valid JSON"},
      {"not an object", "[]", "not a JSON object"},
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
    // outer holds a subfolder, which the nested-folder case needs; nope and none.so are not
    // created, so the cases that name them find nothing.
    fs::create_directories(dir / "outer" / "inner");
    std::ofstream(dir / qm::pack::kProjectFileName) << json;
    try {
      qm::pack::LoadProject(dir.path());
      // Reached only when the load did not throw; without it a case that is wrongly accepted would
      // pass.
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find(qm::pack::kProjectFileName), std::string::npos);
    }
  }
  qmtest::TempDir empty;
  EXPECT_THROW(qm::pack::LoadProject(empty.path()), std::runtime_error);
}

// Starts each case from a valid source, makes one change and expects BuildPackage to refuse it.
// The unchanged source is built at the end, which shows that the refusals come from the changes.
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

namespace {

using nlohmann::json;

fs::path TestModule(const std::string& name) {
  return qmtest::BinaryDir() / "lib" / name;
}

// A small project that packs: the base set (two code bundles, the module being the probe module,
// and the base group's two bundles) and a remote-only group. Each case changes it.
struct SmallProject {
  // Creates the folders first, since neither the streams nor copy_file make missing ones. The
  // project stays in memory as JSON and reaches the disk in Problems, so a case may edit it freely
  // before that call.
  SmallProject() {
    for (const char* folder : {"codes/meta", "module", "bundles/shaders", "bundles/fonts",
                               "bundles/maps", "bundles/dlc"}) {
      fs::create_directories(dir_ / folder);
    }
    std::ofstream(dir_ / "codes/meta/meta.txt") << "metadata";
    std::ofstream(dir_ / "bundles/shaders/shadervariants") << "variants";
    std::ofstream(dir_ / "bundles/fonts/credits.txt") << "fonts";
    std::ofstream(dir_ / "bundles/maps/Intro.json") << "{}";
    std::ofstream(dir_ / "bundles/dlc/Bonus.json") << "{}";
    // CheckProject loads the module and reads its type list, so this must be a real shared
    // library, unlike the text used in the example tests.
    fs::copy_file(TestModule("libqm_probe_module.so"), dir_ / "module/game.so");
    project_ = json::parse(R"({
      "hotVersion": 1,
      "codes": [
        {"name": "aot_meta_asm", "folder": "codes/meta"},
        {"name": "game_core_asm", "module": "module/game.so"}
      ],
      "groups": [
        {"name": "base", "bundles": [
          {"name": "resources_shaders", "folder": "bundles/shaders", "encrypted": true},
          {"name": "resources_fonts", "folder": "bundles/fonts"},
          {"name": "resources_maps", "folder": "bundles/maps", "parents": ["resources_fonts"]}
        ]},
        {"name": "dlc", "inPackage": false, "bundles": [
          {"name": "resources_dlc", "folder": "bundles/dlc", "parents": ["resources_maps"]}
        ]}
      ]
    })");
  }

  // The problems ReadProject and CheckProject report together, as `pack` does, in one text;
  // empty when none.
  std::string Problems(const qm::pack::ProjectOptions& options = {}) {
    std::ofstream(dir_ / qm::pack::kProjectFileName) << project_.dump(2);
    try {
      auto project = qm::pack::ReadProject(dir_.path(), options);
      qm::pack::CheckProject(project, settings_);
      return "";
    } catch (const qm::pack::ProjectError& error) {
      for (const auto& problem : error.problems()) {
        EXPECT_EQ(problem.rfind((dir_ / qm::pack::kProjectFileName).string(), 0), 0u) << problem;
      }
      return error.what();
    }
  }
  json& Bundle(int group, int bundle) { return project_["groups"][group]["bundles"][bundle]; }

  qmtest::TempDir dir_;
  json project_;
  qm::pack::BuildSettings settings_ = qm::pack::BuildSettings::Default();
};

// Fixes the starting point for the cases below: as the unchanged project gives no report, what a
// case reports comes from its change.
TEST(ProjectCheck, TheFixtureAndTheExampleProjectPass) {
  SmallProject small;
  EXPECT_EQ(small.Problems(), "");
  auto example = qm::pack::LoadProject(ExampleProject(),
                                       {.module = TestModule("libquillmere_example_game.so")});
  EXPECT_NO_THROW(qm::pack::CheckProject(example, small.settings_));
}

// Every expected part must appear, but further problems are allowed, as one change can cause
// several: renaming resources_maps also leaves resources_dlc with an unknown parent.
TEST(ProjectCheck, RefusesProjectsThatCanNeverStartWithEveryProblemNamed) {
  struct Case {
    const char* what;
    std::function<void(SmallProject&)> change;
    std::vector<std::string> expected;  // each must appear in the report
  };
  const std::vector<Case> cases = {
      {"only the game core",
       [](SmallProject& t) {
         t.project_["codes"].erase(0);
         // Leaves resources_maps as the only base bundle. Its entry is copied before the old array
         // is replaced.
         t.project_["groups"][0]["bundles"] = json::array({t.Bundle(0, 2)});
         // Its parent resources_fonts is gone, so the list is dropped to keep an unknown parent
         // out of the case.
         t.project_["groups"][0]["bundles"][0].erase("parents");
       },
       {"/codes: the base set needs a bundle named \"aot_meta_asm\"",
        "/groups: the base set needs a bundle named \"resources_shaders\"",
        "the base set needs a bundle named \"resources_fonts\""}},
      {"nothing",
       [](SmallProject& t) { t.project_ = json::object(); },
       {"/groups: no group is named \"base\"", "needs a bundle named \"game_core_asm\""}},
      {"base group renamed",
       [](SmallProject& t) { t.project_["groups"][0]["name"] = "Base"; },
       {"no group is named \"base\" (did you mean \"Base\"?)",
        "/groups/0/bundles/0: the base set needs \"resources_shaders\" in the code bundles or the "
        "group \"base\", not in the group \"Base\""}},
      {"no game core",
       [](SmallProject& t) { t.project_["codes"].erase(1); },
       {"needs a bundle named \"game_core_asm\""}},
      {"game core without module",
       [](SmallProject& t) {
         t.project_["codes"][1] = {{"name", "game_core_asm"}};
       },
       {"/codes/1: the code bundle \"game_core_asm\" needs a \"module\""}},
      {"unreachable name",
       [](SmallProject& t) { t.Bundle(0, 2)["name"] = "maps"; },
       {"/groups/0/bundles/2/name: the asset lookup can never reach the bundle \"maps\"",
        "(did you mean \"resources_maps\"?)",
        "the parent \"resources_maps\" of \"resources_dlc\" is no bundle of the project"}},
      {"unknown parent",
       [](SmallProject& t) { t.Bundle(0, 2)["parents"] = {"resources_font"}; },
       {"/groups/0/bundles/2/parents/0: the parent \"resources_font\" of \"resources_maps\" is no "
        "bundle of the project (did you mean \"resources_fonts\"?)"}},
      {"own parent",
       [](SmallProject& t) { t.Bundle(0, 1)["parents"] = {"resources_fonts"}; },
       {"/groups/0/bundles/1/parents/0: \"resources_fonts\" is listed as its own parent"}},
      {"base needs a remote bundle",
       [](SmallProject& t) {
         // Turns the dependency round: resources_maps now needs the remote resources_dlc. The
         // parent list of resources_dlc is removed next, as the two would otherwise name each
         // other.
         t.Bundle(0, 2)["parents"] = {"resources_dlc"};
         t.Bundle(1, 0).erase("parents");
       },
       {"the base bundle \"resources_maps\" needs \"resources_dlc\", which does not ship"}},
      {"misspelled key",
       [](SmallProject& t) { t.Bundle(0, 0)["encrpyted"] = true; },
       {"/groups/0/bundles/0/encrpyted: unknown member \"encrpyted\" (did you mean "
        "\"encrypted\"?)"}},
      {"misspelled top key",
       [](SmallProject& t) { t.project_["group"] = json::array(); },
       {"/group: unknown member \"group\" (did you mean \"groups\"?)"}},
      {"negative version",
       [](SmallProject& t) { t.project_["hotVersion"] = -5; },
       {"/hotVersion: the hot-fix version -5 is negative"}},
      {"module is text",
       [](SmallProject& t) { std::ofstream(t.dir_ / "module/game.so") << "my-host\n"; },
       {"/codes/1/module: ", "game.so is not a game module that loads: code module"}},
      {"module without listing",
       [](SmallProject& t) {
         // game.so already exists in the fixture, and copy_file would fail without
         // overwrite_existing.
         fs::copy_file(TestModule("libqm_unlisted_module.so"), t.dir_ / "module/game.so",
                       fs::copy_options::overwrite_existing);
       },
       {"is not a game module that loads", "does not export"}},
      {"module without entry type",
       [](SmallProject& t) {
         // This module loads but lists Probe.Other, which the report must show as what was found
         // instead of the entry type.
         fs::copy_file(TestModule("libqm_probe_module_other_type.so"), t.dir_ / "module/game.so",
                       fs::copy_options::overwrite_existing);
       },
       {"lists no type \"QuillmereGame.GameStart\"", "\"Probe.Other\""}},
      {"entry type without method",
       [](SmallProject& t) {
         fs::copy_file(TestModule("libqm_probe_module_other_method.so"), t.dir_ / "module/game.so",
                       fs::copy_options::overwrite_existing);
       },
       {"the type \"QuillmereGame.GameStart\" has no method \"Main\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallProject small;
    c.change(small);
    std::string problems = small.Problems();
    for (const auto& part : c.expected) {
      EXPECT_NE(problems.find(part), std::string::npos) << "missing: " << part << "\n" << problems;
    }
  }
}

// Reading problems of several entries and the checks' problems come out of one run, each once:
// a problem stops only the piece it is in.
TEST(ProjectCheck, OneRunNamesEveryReadingAndStructuralProblem) {
  SmallProject small;
  small.project_["platformCode"] = "zero";
  small.project_["codes"][1]["module"] = "module/missing.so";
  small.Bundle(0, 1)["folder"] = "bundles/nope";
  small.Bundle(0, 1)["encypted"] = true;
  small.Bundle(1, 0)["parents"] = json::array({"resources_mapz"});
  std::ofstream(small.dir_ / "bundles/maps/Outro.json") << "{}";
  fs::create_directories(small.dir_ / "bundles/maps/sub");
  std::string problems = small.Problems();
  for (const char* expected : {
           "/platformCode: \"platformCode\" must be an integer",
           "/codes/1/module: code bundle \"game_core_asm\": no module file",
           "/groups/0/bundles/1/encypted: unknown member \"encypted\" (did you mean "
           "\"encrypted\"?)",
           "/groups/0/bundles/1/folder: bundle \"resources_fonts\": no folder",
           "/groups/0/bundles/2/folder: bundle \"resources_maps\": ",
           "/groups/1/bundles/0/parents/0: the parent \"resources_mapz\" of \"resources_dlc\" is "
           "no "
           "bundle of the project (did you mean \"resources_maps\"?)",
       }) {
    EXPECT_NE(problems.find(expected), std::string::npos) << expected << "\n" << problems;
  }
  // The unreadable module and the unfinished folder are not reported again by the checks.
  EXPECT_EQ(problems.find("needs a \"module\""), std::string::npos) << problems;
  EXPECT_EQ(problems.find("resources_fonts\" is no bundle"), std::string::npos) << problems;
  EXPECT_THROW(qm::pack::LoadProject(small.dir_.path()), qm::pack::ProjectError);
}

// A module of another architecture is read, not loaded: its ELF header and symbol table decide,
// and a refusal names the architecture. The fixtures are this machine's modules with another
// machine in their header, and a module built by the ARM64 cross compiler where there is one.
TEST(ProjectCheck, ReadsAModuleOfAnotherArchitectureInsteadOfLoadingIt) {
  auto as_other_machine = [](const fs::path& from, const fs::path& to) {
    auto bytes = qmtest::ReadFileBytes(from);
    const std::uint16_t other = bytes[18] == 62 ? 183 : 62;
    bytes[18] = static_cast<std::uint8_t>(other);
    bytes[19] = 0;
    qmtest::WriteFileBytes(to, bytes);
    return std::string(other == 183 ? "AArch64 (ARM64)" : "x86-64");
  };
  SmallProject listed;
  as_other_machine(TestModule("libqm_probe_module.so"), listed.dir_ / "module/game.so");
  EXPECT_EQ(listed.Problems(), "");

  SmallProject unlisted;
  std::string arch =
      as_other_machine(TestModule("libqm_unlisted_module.so"), unlisted.dir_ / "module/game.so");
  std::string problems = unlisted.Problems();
  EXPECT_NE(problems.find("/codes/1/module: " + (unlisted.dir_ / "module/game.so").string() +
                          " (built for " + arch + ") does not export QuillmereCodeModuleListing"),
            std::string::npos)
      << problems;

  if (!fs::exists(TestModule("libqm_foreign_module.so"))) {
    GTEST_SKIP() << "no AArch64 cross compiler (g++-aarch64-linux-gnu) at configure time";
  }
  SmallProject arm64;
  fs::copy_file(TestModule("libqm_foreign_module.so"), arm64.dir_ / "module/game.so",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(arm64.Problems(), "");
}

// The JSON still says 1. The option replaces that value, and the place in the message must then be
// the option, not a pointer into the file.
TEST(ProjectCheck, RefusesANegativeVersionFromTheCommandLine) {
  std::string problems = SmallProject().Problems({.hotVersion = -5});
  EXPECT_NE(problems.find("--hot-version: the hot-fix version -5 is negative"), std::string::npos)
      << problems;
}

// Puts one file that cannot be an asset into the folder of resources_maps. Opening a FIFO for
// reading normally blocks until a writer comes, so a loader that opened it before looking at its
// type would hang this test.
TEST(ProjectCheck, FilesThatCannotBeAssetsAreNamedWithoutBeingRead) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& folder)> make;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"FIFO",
       [](const fs::path& folder) { ASSERT_EQ(::mkfifo((folder / "pipe").c_str(), 0600), 0); },
       "pipe is not a regular file"},
      {"not UTF-8", [](const fs::path& folder) { std::ofstream(folder / "\xff.txt") << "x"; },
       "the file name "},
      {"too large",
       [](const fs::path& folder) {
         // The file must exist before resize_file can grow it. The size is one over the limit:
         // 2147483648 + 1 = 2147483649, the number the message shows.
         std::ofstream(folder / "huge.bin").close();
         fs::resize_file(folder / "huge.bin", qm::pack::kMaxAssetBytes + 1);  // sparse
       },
       "huge.bin holds 2147483649 bytes; an asset may hold at most 2147483648 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallProject small;
    // Clears Intro.json out of the folder, so the file made by the case is the only one in it.
    fs::remove_all(small.dir_ / "bundles/maps");
    fs::create_directories(small.dir_ / "bundles/maps");
    c.make(small.dir_ / "bundles/maps");
    std::string problems = small.Problems();
    EXPECT_NE(problems.find(c.expected), std::string::npos) << problems;
    EXPECT_NE(problems.find("/groups/0/bundles/2/folder: bundle \"resources_maps\""),
              std::string::npos)
        << problems;
  }
}

// The bad token is on the third line: two spaces, eight characters for the key and its colon, a
// space and the bracket fill columns 1 to 12, which puts x at 13.
TEST(ProjectCheck, BrokenJsonGivesTheLineAndColumn) {
  qmtest::TempDir dir_;
  std::ofstream(dir_ / qm::pack::kProjectFileName)
      << "{\n  \"hotVersion\": 1,\n  \"codes\": [x]\n}";
  try {
    qm::pack::LoadProject(dir_.path());
    ADD_FAILURE() << "no error";
  } catch (const qm::pack::ProjectError& error) {
    EXPECT_NE(std::string(error.what())
                  .find(std::string(qm::pack::kProjectFileName) + ":3:13: not valid JSON"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
