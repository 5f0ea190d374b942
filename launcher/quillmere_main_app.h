// QuillmereMainApp: the launcher component, and the class-wide constant-string table with the
// launcher log that every subsystem uses.
//
// Two floors share this one class. The floor (launcher/strings/const_strings.cpp): the
// constant-string resource name, its loading, GetString, LogDebug and JoinString. The roof
// (launcher/main_app.cpp): the creation sequence, the version gate, and game entry. All members
// run on the main thread.
#pragma once

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "engine/game_object.h"
#include "engine/resources.h"
#include "launcher/strings/config_main_const.h"
#include "launcher/strings/log_value.h"

namespace qm {
// The constant-string resource name that the string hash gives for a type name.
std::string ConstFileNameFor(const std::string& typeName);
}  // namespace qm

namespace engine {
class AssetBundle;
class CodeModule;
}  // namespace engine

class QuillmereMainApp : public engine::Component {
 public:
  // --- Constant strings and the launcher log ---

  // The constant-string resource's name: ten decimal digits derived from the launcher's type
  // name by a fixed string hash. Computed once.
  static const std::string& ConstFileName();
  // The text of `id`, or its decimal form when the table has no entry (or is not loaded).
  static std::string GetString(std::int32_t id);
  // One log line, tag and message given as ids; the message is a composite format text ({0},
  // {1}, ...) filled with `objs`. Does nothing, not even a lookup, while logging is off.
  static void LogDebug(std::int32_t tag, std::int32_t value, const qm::LogValues& objs = {});
  // The text forms of `objs` in order; an absent element adds nothing.
  static std::string JoinString(const qm::LogValues& objs);
  static std::string JoinString(std::nullptr_t) { return {}; }

 private:
  static void LoadConstStrings();

  static std::string _constFileName;
  static std::optional<QuillmereMain::ConfigMainConst> _mainStrings;
  static bool _loadFailureReported;
};
