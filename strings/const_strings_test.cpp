#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include "crypto/xxtea.h"
#include "engine/player.h"
#include "keyed/ab_name_config.h"
#include "launcher/quillmere_main_app.h"
#include "pack/const_table.h"
#include "sdk/main_sdk.h"
#include "strings/main_const.h"
#include "strings/share_object.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

using QuillmereMain::MainConst;
using QuillmereMain::AceHotFix::MainSdk;

void WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

class ConstStrings : public ::testing::Test {
 protected:
  ConstStrings() : settings_(qm::pack::BuildSettings::Default()) {}

  engine::Player& StartPlayer() {
    player_ = std::make_unique<engine::Player>(
        engine::PlayerSettings{.packagePath = dir_.path(), .persistentDataPath = dir_ / "data"});
    return *player_;
  }
  std::filesystem::path resources() const { return dir_ / "resources"; }

  qmtest::TempDir dir_;
  qm::pack::BuildSettings settings_;
  std::unique_ptr<engine::Player> player_;
};

TEST(ConstFileName, DerivesTenDigitsFromTheTypeName) {
  EXPECT_EQ(qm::ConstFileNameFor("abc"), "1099313834");
  EXPECT_EQ(qm::ConstFileNameFor("a"), "3720293731");
  const std::string& name = QuillmereMainApp::ConstFileName();
  EXPECT_EQ(name, qm::ConstFileNameFor("QuillmereMainApp"));
  EXPECT_EQ(name.size(), 10u);
}

TEST_F(ConstStrings, LooksUpTextsByIdOnceLoaded) {
  qm::pack::WriteLauncherResources(settings_, resources());
  StartPlayer();
  EXPECT_EQ(QuillmereMainApp::GetString(2), settings_.texts["names"]["2"].get<std::string>());
  EXPECT_EQ(QuillmereMainApp::GetString(-1043),
            settings_.texts["loges"]["-1043"].get<std::string>());
  EXPECT_EQ(QuillmereMainApp::GetString(0), "0");
  EXPECT_EQ(QuillmereMainApp::GetString(43), "43");  // an id with no entry
  EXPECT_EQ(MainConst::bundleExt(), QuillmereMainApp::GetString(2));
  EXPECT_EQ(MainConst::productId, "productId");
}

TEST_F(ConstStrings, IdsAreLookedUpOnlyInTheirOwnMap) {
  settings_.texts = {{"names", {{"5", "five"}, {"-7", "wrong side"}}},
                     {"loges", {{"-5", "minus five"}, {"7", "wrong side"}}}};
  qm::pack::WriteLauncherResources(settings_, resources());
  StartPlayer();
  EXPECT_EQ(QuillmereMainApp::GetString(5), "five");
  EXPECT_EQ(QuillmereMainApp::GetString(-5), "minus five");
  EXPECT_EQ(QuillmereMainApp::GetString(7), "7");
  EXPECT_EQ(QuillmereMainApp::GetString(-7), "-7");
}

TEST_F(ConstStrings, WithoutTheTableIdsAnswerThemselvesAndPropertiesKeepThat) {
  StartPlayer();
  qmtest::LogCapture log;
  EXPECT_EQ(QuillmereMainApp::GetString(-1043), "-1043");
  EXPECT_EQ(MainConst::bundleExt(), "2");
  // The resource arrives later: this start tried once and keeps the ids, and said so once.
  qm::pack::WriteLauncherResources(settings_, resources());
  EXPECT_EQ(QuillmereMainApp::GetString(2), "2");
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
  // The next start reads it; the property keeps its first text.
  player_.reset();
  StartPlayer();
  EXPECT_EQ(QuillmereMainApp::GetString(2), settings_.texts["names"]["2"].get<std::string>());
  EXPECT_EQ(MainConst::bundleExt(), "2");
}

// A start whose table cannot load says which resource and why, once, however many lookups
// follow. Each case runs in a child, since the table is loaded for the process.
TEST_F(ConstStrings, EachLoadFailureNamesItsResourceAndReasonOnce) {
  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path& resources)> damage;
    std::string named;
    const char* reason;
  };
  const std::string table = QuillmereMainApp::ConstFileName();
  const std::string key = table + table;
  const std::string good = qm::pack::MakeKeyCandidate(settings_);
  auto candidate = [key](const std::string& text) {
    return [key, text](const std::filesystem::path& dir) {
      std::filesystem::remove(dir / key);
      WriteFile(dir / key, {text.begin(), text.end()});
    };
  };
  std::string not_hex = good;
  not_hex[0] = 'g';
  const Case cases[] = {
      {"no constant-string resource",
       [table](const std::filesystem::path& dir) { std::filesystem::remove(dir / table); }, table,
       "is not among the built-in resources"},
      {"no key candidate",
       [key](const std::filesystem::path& dir) { std::filesystem::remove(dir / key); }, key,
       "is not among the built-in resources"},
      {"a candidate of 41 characters", candidate(good.substr(1)), key,
       "41 characters instead of 42"},
      {"a candidate of 43 characters", candidate(good + "0"), key, "43 characters instead of 42"},
      {"a candidate that is not hexadecimal", candidate(not_hex), key,
       "not a lowercase hexadecimal digit"},
      {"a directory for the candidate",
       [key](const std::filesystem::path& dir) {
         std::filesystem::remove(dir / key);
         std::filesystem::create_directories(dir / key);
       },
       key, "is not among the built-in resources"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    qmtest::TempDir dir;
    qm::pack::WriteLauncherResources(settings_, dir / "resources");
    c.damage(dir / "resources");
    EXPECT_EXIT(
        {
          engine::Player player(engine::PlayerSettings{.packagePath = dir.path()});
          qmtest::LogCapture log;
          engine::Log::SetConsoleOutput(false);
          for (int i = 0; i < 50; ++i) QuillmereMainApp::GetString(2);
          auto errors = log.messages(engine::LogType::Error);
          bool ok = QuillmereMainApp::GetString(2) == "2" && errors.size() == 1 &&
                    errors[0].find(c.named) != std::string::npos &&
                    errors[0].find(c.reason) != std::string::npos;
          if (!ok) {
            for (const auto& error : errors) std::fprintf(stderr, "%s\n", error.c_str());
          }
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST_F(ConstStrings, EmptyTextIsLookedUpAgain) {
  settings_.texts = {{"names", {{"2", ""}}}, {"loges", nlohmann::json::object()}};
  qm::pack::WriteLauncherResources(settings_, resources());
  StartPlayer();
  EXPECT_EQ(MainConst::bundleExt(), "");
  EXPECT_EQ(MainConst::bundleExt(), "");
}

TEST_F(ConstStrings, DamagedOrWronglyKeyedTableStaysUnloadedWithOneError) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<std::uint8_t> wrong_key =
      QuillmereMainTea::Encrypt(settings_.texts.dump(), std::string("other"));
  std::vector<std::uint8_t> not_json =
      QuillmereMainTea::Encrypt(std::string("{\"names\": [1,"), settings_.mainKey);
  std::vector<std::uint8_t> bad_id =
      QuillmereMainTea::Encrypt(std::string(R"({"names":{"x1":"a"}})"), settings_.mainKey);
  std::vector<std::uint8_t> truncated = qm::pack::MakeConstStringResource(settings_);
  truncated.resize(truncated.size() / 2);
  for (const Case& c : {Case{"wrong key", wrong_key}, Case{"not JSON", not_json},
                        Case{"bad id", bad_id}, Case{"truncated", truncated}}) {
    SCOPED_TRACE(c.what);
    qmtest::TempDir dir;
    qm::pack::WriteLauncherResources(settings_, dir / "resources");
    WriteFile(dir / "resources" / QuillmereMainApp::ConstFileName(), c.bytes);
    EXPECT_EXIT(
        {
          engine::Player player(engine::PlayerSettings{.packagePath = dir.path()});
          qmtest::LogCapture log;
          engine::Log::SetConsoleOutput(false);
          bool ok = QuillmereMainApp::GetString(2) == "2" &&
                    QuillmereMainApp::GetString(2) == "2" && log.count(engine::LogType::Error) == 1;
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(JoinString, ConcatenatesTextForms) {
  EXPECT_EQ(QuillmereMainApp::JoinString(nullptr), "");
  EXPECT_EQ(QuillmereMainApp::JoinString({}), "");
  EXPECT_EQ(QuillmereMainApp::JoinString({"ab", nullptr, 7}), "ab7");
  EXPECT_EQ(QuillmereMainApp::JoinString({"x", true, -3, 2.5}), "xtrue-32.5");
}

TEST(QuillmereMainShareObject, AddReplacesAndNothingStillCounts) {
  QuillmereMainShareObject::Add("k", 1);
  QuillmereMainShareObject::Add("k", std::string("two"));
  EXPECT_EQ(std::any_cast<std::string>(QuillmereMainShareObject::Get("k")), "two");
  QuillmereMainShareObject::Add("empty", std::any());
  EXPECT_TRUE(QuillmereMainShareObject::Has("empty"));
  EXPECT_TRUE(QuillmereMainShareObject::ContainsKey("empty"));
  EXPECT_FALSE(QuillmereMainShareObject::Get("empty").has_value());
  EXPECT_FALSE(QuillmereMainShareObject::Has("K"));  // exact text
  QuillmereMainShareObject::Remove("k");
  EXPECT_FALSE(QuillmereMainShareObject::Has("k"));
  EXPECT_EQ(&QuillmereMainShareObject::objs(), &QuillmereMainShareObject::objs());
  QuillmereMainShareObject::Clear();
  EXPECT_TRUE(QuillmereMainShareObject::objs().empty());
}

class MainKey : public ConstStrings {
 protected:
  // Writes the resources with the dedicated key asset replaced by `dedicated` (or removed).
  void WriteResources(const std::optional<std::string>& dedicated) {
    qm::pack::WriteLauncherResources(settings_, resources());
    const std::string& name = QuillmereMainApp::ConstFileName();
    std::filesystem::remove(resources() / (name + name));
    if (dedicated) WriteFile(resources() / (name + name), {dedicated->begin(), dedicated->end()});
  }
  void AddAssetNamed(const std::string& name) { WriteFile(resources() / name, {'x'}); }
  std::string candidate() const { return qm::pack::MakeKeyCandidate(settings_); }
};

TEST_F(MainKey, UnwrapsTheDedicatedCandidateAndCachesIt) {
  WriteResources(candidate());
  StartPlayer();
  auto key = QuillmereAbNameConfig::mainTeaKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(*key, settings_.mainKey);
  EXPECT_EQ(QuillmereAbNameConfig::mainTeaKey(), key);  // the same cached object
  QuillmereMainShareObject::Remove(QuillmereAbNameConfig::main_tea_key);
  auto again = QuillmereAbNameConfig::mainTeaKey();
  ASSERT_NE(again, nullptr);
  EXPECT_NE(again, key);  // removed: searched and unwrapped anew
}

TEST_F(MainKey, SearchesAssetNamesSkippingBadCandidates) {
  std::string good = candidate();
  std::string wrong_marker = good;
  wrong_marker[28] = '0';
  std::string wrong_second_marker = good;
  wrong_second_marker[31] = '0';
  WriteResources(good.substr(1));  // the dedicated asset holds a 41-character text
  AddAssetNamed(good.substr(0, 41));
  AddAssetNamed(good + "0");
  AddAssetNamed(wrong_marker);
  AddAssetNamed(wrong_second_marker);
  StartPlayer();
  EXPECT_EQ(QuillmereAbNameConfig::mainTeaKey(), nullptr);
  AddAssetNamed(good);
  auto key = QuillmereAbNameConfig::mainTeaKey();
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(*key, settings_.mainKey);
}

TEST_F(MainKey, UppercaseDigitsDoNotUnwrap) {
  std::string good = candidate();
  std::size_t letter = good.find_first_of("abcdef");
  ASSERT_NE(letter, std::string::npos);
  std::string upper = good;
  upper[letter] = static_cast<char>(std::toupper(upper[letter]));
  WriteResources(upper);
  StartPlayer();
  EXPECT_EQ(QuillmereAbNameConfig::mainTeaKey(), nullptr);
}

TEST_F(MainKey, ValidShapeThatDoesNotDecryptRecordsNothingAndSearchesAgain) {
  std::string forged = candidate();
  forged[0] = forged[0] == '0' ? '1' : '0';
  WriteResources(forged);
  StartPlayer();
  EXPECT_EQ(QuillmereAbNameConfig::mainTeaKey(), nullptr);
  EXPECT_TRUE(QuillmereMainShareObject::Has(QuillmereAbNameConfig::main_tea_key));
  AddAssetNamed(candidate());
  EXPECT_NE(QuillmereAbNameConfig::mainTeaKey(), nullptr);
}

TEST_F(MainKey, AnotherKindOfObjectUnderTheKeyIsAnError) {
  StartPlayer();
  QuillmereMainShareObject::Add(QuillmereAbNameConfig::main_tea_key, 42);
  EXPECT_THROW(QuillmereAbNameConfig::mainTeaKey(), std::bad_any_cast);
}

TEST_F(ConstStrings, LogDebugWithLoggingOffTouchesNothing) {
  qm::pack::WriteLauncherResources(settings_, resources());
  engine::Player& player = StartPlayer();
  qmtest::LogCapture log;
  MainSdk::IsLog = false;
  QuillmereMainApp::LogDebug(-1002, -1036, {1, 2});
  EXPECT_TRUE(player.resourceCache().empty());  // no lookup loaded the table
  EXPECT_TRUE(log.entries().empty());
  MainSdk::IsLog = true;
  QuillmereMainApp::LogDebug(-1002, -1036, {-1, 7});
  ASSERT_EQ(log.messages(engine::LogType::Log).size(), 1u);
  std::string expected_message =
      fmt::format(fmt::runtime(settings_.texts["loges"]["-1036"].get<std::string>()), -1, 7);
  EXPECT_EQ(log.messages(engine::LogType::Log)[0],
            MainSdk::ToLogMessage(QuillmereMainApp::GetString(-1002), {expected_message}));
}

}  // namespace
