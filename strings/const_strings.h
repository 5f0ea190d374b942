// The constant-string floor: the table's resource name, its loading, lookups by id and the
// launcher log line. Every subsystem reads its texts through these; QuillmereMainApp's static
// members of the same names forward here. Main thread only.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "strings/log_value.h"

namespace qm {

// A text of the table that cannot serve its role: a byte format that is not hexadecimal, an
// alphabet with too few characters.
class ConstTextError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The constant-string resource name that the string hash gives for a type name.
std::string ConstFileNameFor(const std::string& typeName);
// The constant-string resource's name: ten decimal digits derived from the launcher's type name
// by a fixed string hash. Computed once.
const std::string& ConstFileName();
// Loads the table from the built-in resources once a player is there. A start (a player's life)
// tries once: a missing resource or key candidate, or a table that does not decrypt or parse,
// gives one error entry naming the resource and why, and the table stays unloaded until the
// next start.
void LoadConstStrings();
// The text of `id`, or its decimal form when the table has no entry (or is not loaded).
std::string GetString(std::int32_t id);
// One log line, tag and message given as ids; the message is a composite format text ({0}, {1},
// ...) filled with `objs`. Does nothing, not even a lookup, while logging is off.
void LogDebug(std::int32_t tag, std::int32_t value, const LogValues& objs = {});
// The text forms of `objs` in order; an absent element adds nothing.
std::string JoinString(const LogValues& objs);

}  // namespace qm
