#include "hotfix/remote_root.h"

#include <set>

#include "engine/log.h"
#include "strings/build_keys.h"

namespace QuillmereMain::AceHotFix::internal {

namespace {

std::set<std::string>& Warned() {
  static std::set<std::string> warned;
  return warned;
}

bool StartsWith(const std::string& text, const char* prefix) {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

bool AcceptRemoteRoot(const std::string& root, bool requireHttps) {
  if (!StartsWith(root, "http://")) return true;
  if (requireHttps || BuildKeys::RequireHttps()) {
    engine::Log::Error("the remote root " + root +
                       " is refused: this player requires https for its remote roots");
    return false;
  }
  if (Warned().insert(root).second) {
    engine::Log::Warning("the remote root " + root +
                         " is plain http: anyone on the way can read what the player fetches "
                         "and hold it back; use https");
  }
  return true;
}

void ForgetRemoteRootWarnings() {
  Warned().clear();
}

std::string JoinUrl(const std::string& root, const std::string& name) {
  if (root.empty() || root.back() == '/') return root + name;
  return root + "/" + name;
}

}  // namespace QuillmereMain::AceHotFix::internal
