// What the launcher log needs from the SDK facade, declared here and defined in sdk/main_sdk.cpp:
// the log switch and the writer of one line. The floor stands below the facade, so it names
// these two calls instead of including the facade.
#pragma once

#include <string>

#include "launcher/strings/log_value.h"

namespace qm {

// Whether launcher log lines are written (MainSdk::IsLog).
bool LauncherLogOn();
// Writes one launcher log line (MainSdk::LogDebug).
void WriteLauncherLogLine(const std::string& tag, const LogValues& values);

}  // namespace qm
