// The hot-fix layer's launcher-log call: tag -1002 with a message id and values. The values are
// only built while logging is on, so a silent log costs one test on hot paths.
#pragma once

#include <cstdint>

#include "sdk/main_sdk.h"
#include "strings/const_strings.h"

namespace QuillmereMain::AceHotFix::internal {

inline constexpr std::int32_t kHotFixLogTag = -1002;

template <class... Values>
void HotFixLog(std::int32_t message, const Values&... values) {
  if (!MainSdk::IsLog) return;
  qm::LogDebug(kHotFixLogTag, message, qm::LogValues{qm::LogValue(values)...});
}

}  // namespace QuillmereMain::AceHotFix::internal
