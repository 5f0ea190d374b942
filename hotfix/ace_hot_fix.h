// AceHotFix: the hot-fix facade kept for the game's calls. Every operation returns at once and
// does nothing; callbacks are never called.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "hotfix/cfg_app_hot_fix.h"

namespace QuillmereMain::AceHotFix {

class AceHotFix {
 public:
  // A fresh record with every field unset.
  static CfgAppHotFix GetNetHotFixCfg() { return {}; }
  static void GetLocalAppCfg() {}
  static void GetOssHotFixCfg(const std::string& /*url*/) {}
  static void DownloadOssRes(const std::function<void(std::int64_t)>& /*onProgress*/,
                             const std::function<void(std::int64_t)>& /*onDownloadSpeed*/,
                             const std::function<void()>& /*onComplete*/) {}
  static void ClearUnusedAbRes() {}
  static std::int64_t GetTotalDownloadLength() { return 0; }
};

}  // namespace QuillmereMain::AceHotFix
