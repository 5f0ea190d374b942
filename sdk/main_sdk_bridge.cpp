#include "sdk/main_sdk_bridge.h"

#include "engine/java_bridge.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "sdk/main_sdk.h"
#include "strings/const_strings.h"
#include "strings/main_const.h"

using QuillmereMain::MainConst;
using QuillmereMain::AceHotFix::MainSdk;

namespace LoadingScene {

std::string MainSdkBridge::_BridgeClass;
std::string MainSdkBridge::_BridgeInstance;
std::string MainSdkBridge::_ILaneClass;
std::string MainSdkBridge::_OnMethod;
std::string MainSdkBridge::_DoMethod;
std::string MainSdkBridge::_IsMethod;
std::string MainSdkBridge::_JumpMethod;
std::string MainSdkBridge::_SetMethod;
std::string MainSdkBridge::_GetIntMethod;
std::string MainSdkBridge::_GetStringMethod;
std::string MainSdkBridge::_GetLongMethod;
std::string MainSdkBridge::_GetFloatMethod;
std::string MainSdkBridge::_GetDoubleMethod;
std::string MainSdkBridge::_GetObjectMethod;
std::string MainSdkBridge::_jsonString;
// A test binary runs many starts in one process; each begins with the class's state as loaded.
nlohmann::json MainSdkBridge::jObject = engine::ResetWithTheProcess(nlohmann::json(), [] {
  for (auto* name :
       {&_BridgeClass, &_BridgeInstance, &_ILaneClass, &_OnMethod, &_DoMethod, &_IsMethod,
        &_JumpMethod, &_SetMethod, &_GetIntMethod, &_GetStringMethod, &_GetLongMethod,
        &_GetFloatMethod, &_GetDoubleMethod, &_GetObjectMethod, &_jsonString}) {
    name->clear();
  }
  jObject = nlohmann::json();
});

MainSdkBridge::MainSdkBridge() = default;
MainSdkBridge::~MainSdkBridge() = default;

namespace {

// A descriptor member as text: strings as they are, other values in their JSON form.
std::string MemberText(const nlohmann::json& bridge, const std::string& key) {
  const nlohmann::json& value = bridge.at(key);
  // dump() would keep the quotes around a string, and a quoted name would match no Java class or
  // method. A number such as 5 has no quotes to lose and becomes "5".
  if (value.is_string()) return value.get<std::string>();
  return value.dump();
}

}  // namespace

void MainSdkBridge::Init() {
  if (MainSdk::IsAndroid()) {
    _isAndroid = true;
    InitAndroid();
  } else if (MainSdk::IsIOS()) {
    _isIos = true;
  } else {
    MainSdk::IsLog = true;
    MainSdk::IsTest = true;
  }
  // iOS answers an empty string and a bridge without a Java object answers nothing; both leave at
  // the next line with the switches as they are.
  std::optional<std::string> config = GetString(MainConst::testConfig(), "");
  if (!config || config->empty()) return;
  // Two keys can turn on each switch. One that is already on is not looked up again, so the
  // configuration cannot turn it off.
  if (!MainSdk::IsLog) MainSdk::IsLog = GetTest<bool>(config, MainConst::enginelog(), false);
  if (!MainSdk::IsLog) MainSdk::IsLog = GetTest<bool>(config, MainConst::log(), false);
  if (!MainSdk::IsTest) MainSdk::IsTest = GetTest<bool>(config, MainConst::TestMode(), false);
  if (!MainSdk::IsTest) MainSdk::IsTest = GetTest<bool>(config, MainConst::testmode(), false);
}

void MainSdkBridge::InitAndroid() {
  try {
    engine::JavaClass activity_class(MainConst::playerActivityClass());
    auto activity = activity_class.GetStatic(MainConst::currentActivity());
    if (!activity) throw engine::JavaError("Java bridge: the current activity is null");
    std::optional<std::string> descriptor = activity->CallString(MainConst::toString());
    _jsonString = descriptor ? *descriptor : MainConst::_null();
    // Must come before the class look-up, which uses the names this call fills in.
    ReadDescriptor(_jsonString);
    engine::JavaClass bridge_class(_BridgeClass);
    _androidJavaObject = bridge_class.GetStatic(_BridgeInstance);
  } catch (const std::exception& error) {
    // A failure is logged and goes no further, so the launcher still starts. Without an object,
    // later calls answer nothing or -1.
    engine::Log::Error(error.what());
  }
}

void MainSdkBridge::ReadDescriptor(const std::string& descriptor) {
  jObject = nlohmann::json::parse(descriptor);
  // Text such as 5 or [] is valid JSON and passes the parse, so the type needs its own check.
  if (!jObject.is_object()) {
    throw std::invalid_argument("bridge descriptor: not a JSON object: " + descriptor);
  }
  // at() throws on a missing key, here and in MemberText. One absent name therefore stops the
  // whole set-up before the object is fetched, even if it names a method that is not called here.
  const nlohmann::json& bridge = jObject.at(MainConst::bridge());
  _BridgeClass = MemberText(bridge, MainConst::clazz());
  _BridgeInstance = MemberText(bridge, MainConst::instance());
  _OnMethod = MemberText(bridge, MainConst::on());
  _DoMethod = MemberText(bridge, MainConst::_do());
  _IsMethod = MemberText(bridge, MainConst::_is());
  _JumpMethod = MemberText(bridge, MainConst::jump());
  _SetMethod = MemberText(bridge, MainConst::set());
  _GetIntMethod = MemberText(bridge, MainConst::getInt());
  _GetStringMethod = MemberText(bridge, MainConst::getString());
  _GetLongMethod = MemberText(bridge, MainConst::getLong());
  _GetFloatMethod = MemberText(bridge, MainConst::getFloat());
  _GetDoubleMethod = MemberText(bridge, MainConst::getDouble());
  _GetObjectMethod = MemberText(bridge, MainConst::getObject());
}

std::optional<std::string> MainSdkBridge::GetString(const std::string& key,
                                                    const std::string& arg) {
  // An empty string, not nothing, so on iOS GetProductId also returns a value that is present but
  // empty.
  if (_isIos) return std::string();
  if (!_androidJavaObject) return std::nullopt;
  return _androidJavaObject->CallString(_GetStringMethod, {key, std::int32_t{0}, arg});
}

std::optional<std::string> MainSdkBridge::GetProductId() {
  return GetString(MainConst::productId, "");
}

std::int32_t MainSdkBridge::GetVersionCode() {
  const std::string& key = MainConst::versionCode();
  if (_isIos) {
    qm::LogDebug(-1030, -1029, {key, ""});
    return 0;
  }
  // No Java call and no log line here: -1 alone tells the caller that there is no bridge object.
  if (!_androidJavaObject) return -1;
  std::int32_t answer =
      _androidJavaObject->CallInt(_GetIntMethod, {key, std::int32_t{0}, std::string()});
  qm::LogDebug(-1030, -1031, {key, answer});
  return answer;
}

void MainSdkBridge::Set(const std::string&, std::int32_t, bool, const std::string&) {
  // No native layer takes these on any platform yet.
}

void MainSdkBridge::Log(const std::string& message) {
  if (_isIos) Set(qm::GetString(-1027), 0, false, message);
}

void MainSdkBridge::Dispose() {
  // Makes a second Dispose, or one without a successful Init, do nothing. After the reset below,
  // GetString answers nothing and GetVersionCode -1 until Init fetches the object again.
  if (!_androidJavaObject) return;
  _androidJavaObject->Dispose();
  _androidJavaObject.reset();
}

}  // namespace LoadingScene

std::string NatRuntimApi::Nat_GameCall(const std::string&, const std::string&, std::int32_t, bool,
                                       const std::string&, const std::string&) {
  return {};
}
