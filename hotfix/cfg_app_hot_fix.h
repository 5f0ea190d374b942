// CfgAppHotFix: a hot-fix configuration record of five texts that the launcher neither fills nor
// reads; the AceHotFix facade hands out an empty one.
#pragma once

#include <optional>
#include <string>

namespace QuillmereMain::AceHotFix {

class CfgAppHotFix {
 public:
  std::optional<std::string> appId;
  std::optional<std::string> hotfixVersion;
  std::optional<std::string> hotfixUrl;
  std::optional<std::string> nextVersion;
  std::optional<std::string> nextUrl;
};

}  // namespace QuillmereMain::AceHotFix
