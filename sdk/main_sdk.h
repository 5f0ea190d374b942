// MainSdk: the facade between the launcher (and the game) and the native application layer.
// It owns the one bridge object, holds the log and test switches, answers the version code and
// the product id, and writes the launcher's log lines:
//   tag, text -1024, then the values separated by text -1025, an empty value as text -1026.
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/log.h"
#include "sdk/main_sdk_bridge.h"
#include "strings/log_value.h"

namespace QuillmereMain::AceHotFix {

class MainSdk {
 public:
  static bool IsLog;
  static bool IsTest;

  // On Android and iOS drops stack traces of information lines; on iOS forwards exception
  // entries as error lines; then initialises the bridge (which may switch IsLog and IsTest on).
  static void Init();
  // Releases the bridge's Java object; the bridge and the switches stay.
  static void Dispose();
  // The native layer's product id, or nothing.
  static std::optional<std::string> GetProductId();
  // The installed application's version code: -1 without a Java object on Android, 0 on iOS.
  static std::int32_t GetAppVersion();

  static bool IsIOS();
  static bool IsAndroid();

  static std::string ToLogMessage(const std::string& tag, const qm::LogValues& value);
  // Writes the line at information level while IsLog is on (on iOS hands it to the bridge);
  // nothing is built while it is off.
  static void LogDebug(const std::string& tag, const qm::LogValues& value);

 private:
  static void OnLogMessage(const std::string& message, const engine::StackTrace& stackTrace,
                           engine::LogType type);
  static LoadingScene::MainSdkBridge SdkBridge;
  static int _logListener;
  static std::string _n();
  static std::string _expTag();
};

}  // namespace QuillmereMain::AceHotFix
