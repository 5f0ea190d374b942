// MainSdk: the facade between the launcher (and the game) and the native application layer.
// It holds the log and test switches and writes the launcher's log lines:
//   tag, text -1024, then the values separated by text -1025, an empty value as text -1026.
// Main thread only.
#pragma once

#include <string>

#include "launcher/strings/log_value.h"

namespace QuillmereMain::AceHotFix {

class MainSdk {
 public:
  static bool IsLog;
  static bool IsTest;

  static bool IsIOS();
  static bool IsAndroid();

  static std::string ToLogMessage(const std::string& tag, const qm::LogValues& value);
  // Writes the line at information level while IsLog is on; nothing is built while it is off.
  static void LogDebug(const std::string& tag, const qm::LogValues& value);

 private:
  static std::string _n();
  static std::string _expTag();
};

}  // namespace QuillmereMain::AceHotFix
