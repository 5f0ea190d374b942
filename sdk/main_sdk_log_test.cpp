/*
 * Checks how MainSdk joins a tag and a list of values into one log line, taking the expected
 * separators from the same settings that the launcher's resources are written from.
 */
#include <gtest/gtest.h>

#include "engine/player.h"
#include "launcher/quillmere_main_app.h"
#include "pack/const_table.h"
#include "sdk/main_sdk.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

using QuillmereMain::AceHotFix::MainSdk;

TEST(MainSdkLog, WritesOneLineWithSeparatorsAndAPlaceholderForEmptyValues) {
  qmtest::TempDir dir;
  auto settings = qm::pack::BuildSettings::Default();
  qm::pack::WriteLauncherResources(settings, dir / "resources");
  engine::Player player({.platform = engine::RuntimePlatform::Android, .packagePath = dir.path()});
  qmtest::LogCapture log;
  // Entry -1024 follows the tag, -1025 stands between two values and -1026 replaces an empty or
  // null value.
  auto text = [&](int id) { return settings.texts["loges"][std::to_string(id)].get<std::string>(); };

  MainSdk::IsLog = false;
  // Logging is off, so the same call that writes a line below must leave no entry here.
  MainSdk::LogDebug("T", {"a", "", 3});
  EXPECT_TRUE(log.entries().empty());

  MainSdk::IsLog = true;
  MainSdk::LogDebug("T", {"a", "", 3});
  std::string expected = "T" + text(-1024) + "a" + text(-1025) + text(-1026) + text(-1025) + "3";
  EXPECT_EQ(log.messages(engine::LogType::Log), (std::vector<std::string>{expected}));
  EXPECT_EQ(MainSdk::ToLogMessage("T", {}), "T" + text(-1024));
  EXPECT_EQ(MainSdk::ToLogMessage("T", {nullptr}), "T" + text(-1024) + text(-1026));
}

}  // namespace
