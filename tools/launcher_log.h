// Reading the launcher's log lines back, so that `quillmere run` can tell a person what the
// launcher did without printing every line. A line is a tag text, a space text and a message made
// from a composite format text of the constant-string table ("copied {0}"); LogLinePattern knows
// one such text and recognises its lines, giving back the values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::tools {

class LogLinePattern {
 public:
  LogLinePattern() = default;
  // `format` is the table's text with {0}, {1}, ... placeholders.
  explicit LogLinePattern(std::string_view format);

  // The values in placeholder order when `message` was made from this format, else nothing.
  // A placeholder takes the shortest text that lets the rest match, the last one the rest of
  // the line.
  std::optional<std::vector<std::string>> Match(std::string_view message) const;

 private:
  std::vector<std::string> literals_;  // the texts around the placeholders; one more than them
  std::vector<int> indices_;           // each placeholder's index, in order of appearance
};

}  // namespace qm::tools
