// The rule for remote roots: an https or local file root is always taken; a plain-http one only
// where neither the build (BuildKeys::RequireHttps, on in every release build) nor the caller
// requires https, and then with one warning per start naming it, since anyone on the path can
// read, hold back or replay what the player fetches from it (signatures still keep what lands
// unchanged). Main thread only, but for JoinUrl, which any thread may call.
#pragma once

#include <string>

namespace QuillmereMain::AceHotFix::internal {

// Whether `root` may be asked; logs one error when it is refused, and the warning the first time
// a start meets each plain-http root. A caller may require https where the build does not, never
// the other way round.
bool AcceptRemoteRoot(const std::string& root, bool requireHttps = false);

// A new start warns again (called at each start-up).
void ForgetRemoteRootWarnings();

// The URL of the file `name` under `root`, with one separator between them.
std::string JoinUrl(const std::string& root, const std::string& name);

}  // namespace QuillmereMain::AceHotFix::internal
