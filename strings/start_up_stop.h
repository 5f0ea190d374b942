// StartUpStops: why a start ended for good before the game entered, told as a typed event by the
// part of the launcher that stopped it (the base-set check, the module's signature check, the
// module load), so that a host such as `quillmere run` learns it without reading log texts. The
// stopping code still logs its own error line. Main thread only.
#pragma once

#include <functional>
#include <string>

namespace QuillmereMain {

enum class StartUpStopKind {
  BaseSetIncomplete,  // no complete base set: the package's catalogue or files, or a directory
  NoModule,           // the code bundle holds no game module that loads
  BadSignature,       // a signature that the build requires is missing or does not verify
};

struct StartUpStop {
  StartUpStopKind kind = StartUpStopKind::BaseSetIncomplete;
  std::string reason;  // one line, as the launcher logged it
};

class StartUpStops {
 public:
  using Listener = std::function<void(const StartUpStop&)>;
  // Adds a listener; the id removes it again.
  static int Listen(Listener listener);
  static void Unlisten(int id);
  // Tells every listener, in the order they were added.
  static void Report(StartUpStopKind kind, const std::string& reason);
};

}  // namespace QuillmereMain
