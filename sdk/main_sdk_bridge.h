// MainSdkBridge: the bridge to the Android application's Java layer. At start it reads the
// current activity's descriptor (which names the Java bridge class, its instance field and its
// method names), keeps those names in public class-wide fields for the game, and holds the Java
// bridge instance, through which it asks for strings and integers (test configuration, product
// id, version code). On iOS it makes no native calls; elsewhere there is no Java layer.
// The SDK facade owns the one bridge object. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace engine {
class JavaObject;
}

namespace QuillmereMain::AceHotFix {
class MainSdk;
}

namespace LoadingScene {

class MainSdkBridge {
 public:
  MainSdkBridge();
  ~MainSdkBridge();

  // Sets the platform flag; on Android reads the descriptor and the bridge instance; then
  // asks for the test configuration, which may switch logging and test mode on (never off).
  // Off Android and iOS both switches go on. Errors of the Java calls pass to the caller.
  void Init();
  // Reads the descriptor and the bridge instance; any error is written to the engine's error
  // log and ends the step, keeping the names filled so far and no bridge instance.
  void InitAndroid();
  void InitIOS() {}
  // Parses the descriptor text into the class-wide names, in table order. Throws when the text
  // is not a JSON object or a member is missing; names filled before the failure stay.
  static void ReadDescriptor(const std::string& descriptor);

  // The product id, or nothing without a bridge instance (the empty text on iOS).
  std::optional<std::string> GetProductId();
  // On Android the Java layer's version code, -1 without a bridge instance; 0 on iOS.
  std::int32_t GetVersionCode();
  // Makes no native call in this system.
  void Set(const std::string& key, std::int32_t intValue, bool boolValue,
           const std::string& message);
  // On iOS hands the message to Set; elsewhere does nothing.
  void Log(const std::string& message);
  // Releases the bridge instance, if any.
  void Dispose();

  // The member `testKey` of the JSON object text `testConfig` converted to T, or `defaultVal`
  // when either is empty or missing or the text, the member or the conversion fails.
  template <class T>
  static T GetTest(const std::optional<std::string>& testConfig, const std::string& testKey,
                   T defaultVal) {
    if (!testConfig || testConfig->empty() || testKey.empty()) return defaultVal;
    try {
      return nlohmann::json::parse(*testConfig).at(testKey).get<T>();
    } catch (const nlohmann::json::exception&) {
      return defaultVal;
    }
  }

  static std::string _BridgeClass;
  static std::string _BridgeInstance;
  static std::string _ILaneClass;
  static std::string _OnMethod;
  static std::string _DoMethod;
  static std::string _IsMethod;
  static std::string _JumpMethod;
  static std::string _SetMethod;
  static std::string _GetIntMethod;
  static std::string _GetStringMethod;
  static std::string _GetLongMethod;
  static std::string _GetFloatMethod;
  static std::string _GetDoubleMethod;
  static std::string _GetObjectMethod;
  static std::string _jsonString;

 private:
  std::optional<std::string> GetString(const std::string& key, const std::string& arg);

  std::shared_ptr<engine::JavaObject> _androidJavaObject;
  bool _isAndroid = false;
  bool _isIos = false;
  static nlohmann::json jObject;
};

}  // namespace LoadingScene

// A public entry point with a fixed signature for native callers; it answers the empty text.
class NatRuntimApi {
 public:
  static std::string Nat_GameCall(const std::string& month, const std::string& key,
                                  std::int32_t intValue, bool boolValue,
                                  const std::string& strValue, const std::string& anyObject);
};
