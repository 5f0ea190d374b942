#include "sdk/main_sdk_bridge.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/java_bridge.h"
#include "engine/player.h"
#include "pack/const_table.h"
#include "sdk/main_sdk.h"
#include "testsupport/java_vm.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

using LoadingScene::MainSdkBridge;
using QuillmereMain::AceHotFix::MainSdk;

// A player with the launcher's resources, on `platform`, with the test JVM and the system
// properties `options` on Android.
struct SdkFixture {
  qmtest::TempDir dir;
  void* vm = nullptr;
  std::unique_ptr<engine::Player> player;
  SdkFixture(engine::RuntimePlatform platform, const std::vector<std::string>& options = {}) {
    qm::pack::WriteLauncherResources(qm::pack::BuildSettings::Default(), dir / "resources");
    if (platform == engine::RuntimePlatform::Android) {
      vm = qmtest::TestJavaVm(options);
    }
    player =
        std::make_unique<engine::Player>(engine::PlayerSettings{.platform = platform,
                                                                .packagePath = dir.path(),
                                                                .persistentDataPath = dir / "data",
                                                                .javaVm = vm});
  }
  int JavaCalls() const {
    engine::JavaClass bridge(vm, "com/quillmere/test/TestBridge");
    return bridge.GetStatic("instance")->CallInt("callCount");
  }
};

// Builds the descriptor text by hand and leaves out the member called `omit`. A name that matches
// no member gives the full descriptor.
std::string Descriptor(const std::string& omit) {
  std::vector<std::pair<std::string, std::string>> members = {
      {"clazz", "com.quillmere.test.TestBridge"},
      {"instance", "instance"},
      {"on", "onCall"},
      {"do", "doCall"},
      {"is", "isCall"},
      {"jump", "jumpCall"},
      {"set", "setCall"},
      {"getInt", "getInt"},
      {"getString", "getString"},
      {"getLong", "getLong"},
      {"getFloat", "getFloat"},
      {"getDouble", "getDouble"},
      {"getObject", "getObject"}};
  std::string json = "{\"bridge\":{";
  bool first = true;
  for (const auto& [key, value] : members) {
    // The skip comes before the comma handling, so leaving out a member, even the first, leaves no
    // stray comma and the text stays valid JSON.
    if (key == omit) continue;
    if (!first) json += ",";
    first = false;
    json += "\"" + key + "\":\"" + value + "\"";
  }
  return json + "}}";
}

TEST(MainSdkBridge, AndroidReadsTheDescriptorAndAsksTheJavaLayer) {
  SdkFixture fixture(engine::RuntimePlatform::Android,
                     {"-Dqmtest.versionCode=1207", "-Dqmtest.productId=com.example.game"});
  // The capture has to exist before Init, or errors logged during Init would escape the count.
  qmtest::LogCapture log;
  MainSdk::Init();
  EXPECT_EQ(log.count(engine::LogType::Error), 0);
  EXPECT_EQ(MainSdkBridge::_BridgeClass, "com.quillmere.test.TestBridge");
  EXPECT_EQ(MainSdkBridge::_BridgeInstance, "instance");
  EXPECT_EQ(MainSdkBridge::_OnMethod, "onCall");
  EXPECT_EQ(MainSdkBridge::_GetObjectMethod, "getObject");
  EXPECT_EQ(MainSdkBridge::_ILaneClass, "");
  EXPECT_FALSE(MainSdk::IsLog);  // the empty test configuration switches nothing on
  EXPECT_FALSE(MainSdk::IsTest);
  EXPECT_EQ(MainSdk::GetAppVersion(), 1207);
  EXPECT_EQ(MainSdk::GetProductId(), "com.example.game");
  EXPECT_EQ(fixture.JavaCalls(), 3);  // test configuration, version code, product id

  // Once the bridge instance is released the getters answer their fallbacks without entering Java,
  // which is why the call count below stays at 3.
  MainSdk::Dispose();
  EXPECT_EQ(MainSdk::GetAppVersion(), -1);
  EXPECT_EQ(MainSdk::GetProductId(), std::nullopt);
  EXPECT_EQ(fixture.JavaCalls(), 3);
  EXPECT_EQ(MainSdkBridge::_BridgeClass, "com.quillmere.test.TestBridge");  // names stay
}

// `getString` is read after `getInt` and before `getLong`, so the failure splits the names there:
// the earlier one is filled, the missing one and those after it stay empty. The configuration asks
// for logging, so a bridge that still reached Java would show up in IsLog.
TEST(MainSdkBridge, DescriptorMissingAMemberLeavesNoJavaObject) {
  SdkFixture fixture(
      engine::RuntimePlatform::Android,
      {"-Dqmtest.descriptor=" + Descriptor("getString"), "-Dqmtest.testConfig={\"log\":true}"});
  qmtest::LogCapture log;
  MainSdk::Init();
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
  EXPECT_EQ(MainSdkBridge::_GetIntMethod, "getInt");  // filled before the missing member
  EXPECT_EQ(MainSdkBridge::_GetStringMethod, "");
  EXPECT_EQ(MainSdkBridge::_GetLongMethod, "");
  EXPECT_FALSE(MainSdk::IsLog);  // no bridge instance, so no test configuration was read
  EXPECT_EQ(MainSdk::GetAppVersion(), -1);
  EXPECT_EQ(MainSdk::GetProductId(), std::nullopt);
  EXPECT_EQ(fixture.JavaCalls(), 0);
}

// The text `null` is valid JSON but not an object, so parsing succeeds and reading the members
// fails. That gives one logged error, no names and no bridge instance.
TEST(MainSdkBridge, DescriptorMethodAnsweringNothingParsesTheNullText) {
  SdkFixture fixture(engine::RuntimePlatform::Android, {"-Dqmtest.descriptor=<none>"});
  qmtest::LogCapture log;
  MainSdk::Init();
  EXPECT_EQ(MainSdkBridge::_jsonString, "null");
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
  EXPECT_EQ(MainSdkBridge::_BridgeClass, "");
  EXPECT_EQ(MainSdk::GetAppVersion(), -1);
}

TEST(MainSdkBridge, MissingBridgeClassIsLoggedNotThrown) {
  std::string descriptor = Descriptor("");
  // 29 is the length of the class name being replaced. The quotes around it stay, so the
  // descriptor still parses and only the class lookup fails.
  descriptor.replace(descriptor.find("com.quillmere.test.TestBridge"), 29, "com.quillmere.Absent");
  SdkFixture fixture(engine::RuntimePlatform::Android, {"-Dqmtest.descriptor=" + descriptor});
  qmtest::LogCapture log;
  EXPECT_NO_THROW(MainSdk::Init());
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
  // This is the last member of the descriptor, so finding it filled shows that the names were
  // complete before the class lookup failed.
  EXPECT_EQ(MainSdkBridge::_GetObjectMethod, "getObject");
  EXPECT_EQ(MainSdk::GetAppVersion(), -1);
}

// `config` is the text the Java side answers as test configuration; `log` and `test` are the
// switch values expected after Init.
struct ConfigCase {
  const char* name;
  const char* config;
  bool log;
  bool test;
};

class TestConfiguration : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(TestConfiguration, SwitchesOnlyWhatItNames) {
  SdkFixture fixture(engine::RuntimePlatform::Android,
                     {std::string("-Dqmtest.testConfig=") + GetParam().config});
  MainSdk::Init();
  EXPECT_EQ(MainSdk::IsLog, GetParam().log);
  EXPECT_EQ(MainSdk::IsTest, GetParam().test);
}

// In EngineLog the true `enginelog` is enough and the false `log` does not undo it. In WrongType
// neither the text "yes" nor the number 1 converts to a JSON boolean, so both switches stay off.
// The last argument names the cases for gtest, which needs unique names of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestConfiguration,
    ::testing::Values(ConfigCase{"LogOnly", R"({"log":true})", true, false},
                      ConfigCase{"EngineLog", R"({"enginelog":true,"log":false})", true, false},
                      ConfigCase{"TestModeEither", R"({"testmode":true})", false, true},
                      ConfigCase{"Both", R"({"TestMode":true,"log":true})", true, true},
                      ConfigCase{"NotJson", "log=true", false, false},
                      ConfigCase{"WrongType", R"({"log":"yes","TestMode":1})", false, false},
                      ConfigCase{"NullAnswer", "<none>", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// No JVM is started here, so the getters answer as they do without a bridge instance: -1 and
// nothing.
TEST(MainSdkBridge, DesktopTurnsBothSwitchesOnWithoutJava) {
  SdkFixture fixture(engine::RuntimePlatform::LinuxPlayer);
  MainSdk::Init();
  EXPECT_TRUE(MainSdk::IsLog);
  EXPECT_TRUE(MainSdk::IsTest);
  EXPECT_EQ(MainSdk::GetAppVersion(), -1);
  EXPECT_EQ(MainSdk::GetProductId(), std::nullopt);
}

TEST(MainSdkBridge, IosAnswersWithoutNativeCallsAndForwardsExceptions) {
  SdkFixture fixture(engine::RuntimePlatform::IPhonePlayer);
  MainSdk::Init();
  MainSdk::Init();  // the exception handler is registered once
  EXPECT_FALSE(MainSdk::IsLog);
  EXPECT_EQ(MainSdk::GetProductId(), "");
  EXPECT_EQ(engine::Log::GetStackTraceLogType(engine::LogType::Log),
            engine::StackTraceLogType::None);
  EXPECT_EQ(engine::Log::GetStackTraceLogType(engine::LogType::Error),
            engine::StackTraceLogType::ScriptOnly);

  qmtest::LogCapture log;
  // With logging off, the zero count below would prove nothing about where the lines go.
  MainSdk::IsLog = true;
  EXPECT_EQ(MainSdk::GetAppVersion(), 0);
  EXPECT_EQ(log.count(engine::LogType::Log), 0);  // iOS log lines go to the (silent) native log
  engine::Log::Exception(std::string_view("boom"));
  auto errors = log.messages(engine::LogType::Error);
  // Init ran twice above, so a handler registered twice would leave two entries here.
  ASSERT_EQ(errors.size(), 1u);
  // A search with rfind limited to position 0 can match only at the start, so this is a prefix
  // check; the text after the first line is not compared.
  EXPECT_EQ(errors[0].rfind("Exception: boom\n", 0), 0u) << errors[0];
}

TEST(MainSdkBridge, GetTestFallsBackToTheDefault) {
  EXPECT_EQ(MainSdkBridge::GetTest<int>(R"({"n":5})", "n", -1), 5);
  EXPECT_EQ(MainSdkBridge::GetTest<int>(R"({"n":5})", "m", -1), -1);
  EXPECT_EQ(MainSdkBridge::GetTest<int>(R"({"n":"x"})", "n", -1), -1);
  // The text parses, but looking up a name in an array throws a type error, which GetTest catches
  // like a missing member.
  EXPECT_EQ(MainSdkBridge::GetTest<int>(R"([1])", "n", -1), -1);
  EXPECT_EQ(MainSdkBridge::GetTest<int>(std::nullopt, "n", -1), -1);
  // The member exists, yet an empty key is turned away before the text is parsed, so the default
  // comes back instead of 5.
  EXPECT_EQ(MainSdkBridge::GetTest<int>(R"({"":5})", "", -1), -1);
  EXPECT_EQ(MainSdkBridge::GetTest<std::string>(R"({"s":"v"})", "s", ""), "v");
}

TEST(NatRuntimApi, AnswersTheEmptyText) {
  EXPECT_EQ(NatRuntimApi::Nat_GameCall("m", "k", 3, true, "s", "o"), "");
}

}  // namespace
