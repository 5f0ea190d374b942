// The launcher log's sink: whether the constant-string floor writes launcher log lines, and where
// it writes them. The SDK facade stands above the floor and installs the sink when its library
// loads; without one, launcher log lines go nowhere.
#pragma once

#include <functional>
#include <string>

#include "strings/log_value.h"

namespace qm {

struct LauncherLogSink {
  // Whether launcher log lines are written now (the SDK's log switch).
  std::function<bool()> on;
  // Writes one launcher log line: its tag and its message.
  std::function<void(const std::string& tag, const LogValues& values)> write;
};

// Replaces the sink; called once, while the library that provides it loads.
void SetLauncherLogSink(LauncherLogSink sink);

}  // namespace qm
