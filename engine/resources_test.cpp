/*
 * Exercises text assets, the culture setting and the log through their public calls. The asset
 * test builds a resources folder on disk and then a player whose package path points at it,
 * because the lookups go through the current player. The log tests install a capture before
 * anything is logged and then inspect the recorded entries. The culture is shared state, so its
 * test sets a known value before checking that a refused name leaves it alone.
 */
#include "engine/resources.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/asset_bundle.h"
#include "engine/culture.h"
#include "engine/log.h"
#include "engine/player.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(Resources, LoadsTextAssetsByNameAndAllInNameOrder) {
  qmtest::TempDir dir;
  std::filesystem::create_directories(dir / "resources");
  // Each file contains its own name, so text() shows which file was read. They are created out of
  // order so that sorting has something to do.
  for (const char* name : {"zeta", "alpha", "Beta"})
    std::ofstream(dir / "resources" / name) << name;
  engine::Player player({.packagePath = dir.path()});
  auto alpha = engine::Resources::Load("alpha");
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->text(), "alpha");
  // The second load finds the live cache entry and returns a handle to the same asset.
  EXPECT_EQ(engine::Resources::Load("alpha"), alpha);
  EXPECT_FALSE(engine::Resources::Load("missing"));
  // This path leads to a file that exists, so it is the name check that refuses it, not the
  // lookup.
  EXPECT_FALSE(engine::Resources::Load("../resources/alpha"));
  std::vector<std::string> names;
  for (const auto& asset : engine::Resources::LoadAll()) names.push_back(asset->name());
  // Order is by byte: 'B' is 0x42 and 'a' is 0x61, so the capital comes first.
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "zeta"}));
  engine::Resources::UnloadAsset(alpha);
  EXPECT_TRUE(alpha == nullptr);
}

TEST(Culture, KnownNamesSetTheCultureUnknownOnesThrow) {
  engine::Culture::SetCurrent("de-DE");
  EXPECT_EQ(engine::Culture::Current(), "de_DE");
  engine::Culture::SetCurrent("en");
  EXPECT_EQ(engine::Culture::Current(), "en");
  EXPECT_THROW(engine::Culture::SetCurrent("xx-NOWHERE"), std::invalid_argument);
  // A known language does not excuse an unknown country.
  EXPECT_THROW(engine::Culture::SetCurrent("en-ZZ"), std::invalid_argument);
  engine::Culture::SetCurrent("zh-Hans-CN");  // the country follows a script
  EXPECT_EQ(engine::Culture::Current(), "zh_Hans_CN");
  engine::Culture::SetCurrent("en");
  EXPECT_THROW(engine::Culture::SetCurrent(""), std::invalid_argument);
  EXPECT_EQ(engine::Culture::Current(), "en");
}

TEST(Log, ListenersSeeEveryEntryWithTheStackTraceTheLevelAsks) {
  qmtest::LogCapture log;
  // The level is changed for Log entries alone; the Error entry below must still carry a trace.
  engine::Log::SetStackTraceLogType(engine::LogType::Log, engine::StackTraceLogType::None);
  engine::Log::Info("plain");
  engine::Log::Error("bad");
  engine::Log::Exception(std::runtime_error("thrown"));
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].type, engine::LogType::Log);
  EXPECT_TRUE(entries[0].stackTrace.empty());
  EXPECT_EQ(entries[1].type, engine::LogType::Error);
  EXPECT_FALSE(entries[1].stackTrace.empty());
  EXPECT_EQ(entries[2].message, "thrown");
  EXPECT_EQ(entries[2].type, engine::LogType::Exception);
  EXPECT_EQ(engine::Log::GetStackTraceLogType(engine::LogType::Log),
            engine::StackTraceLogType::None);
}

// The log's own frames are left out: the first line is the function that wrote the entry, here
// the bundle loader refusing a file that is missing.
TEST(Log, AStackTraceStartsAtTheFunctionThatLogged) {
  qmtest::TempDir dir;
  engine::Player player({.packagePath = dir.path()});
  qmtest::LogCapture log;
  EXPECT_FALSE(engine::AssetBundle::LoadFromFile(dir / "missing.ab"));
  auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  std::string first = entries[0].stackTrace.substr(0, entries[0].stackTrace.find('\n'));
  // The frame is matched by its mangled form, in which the length precedes each identifier:
  // LoadFromFile has 12 letters.
  EXPECT_NE(first.find("AssetBundle12LoadFromFile"), std::string::npos) << entries[0].stackTrace;
}

}  // namespace
