/*
 * Splits a format text once into fixed pieces and placeholders, then matches messages by walking
 * the pieces from left to right. The constructor keeps one more literal than there are indices,
 * and Match relies on that when it reads the literal after each placeholder.
 */
#include "tools/launcher_log.h"

#include <cctype>

namespace qm::tools {

LogLinePattern::LogLinePattern(std::string_view format) {
  // "{0} to {1}." gives the literals "", " to " and "." with the indices 0 and 1.
  literals_.emplace_back();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // "{{" and "}}" stand for one brace.
    if ((c == '{' || c == '}') && i + 1 < format.size() && format[i + 1] == c) {
      literals_.back() += c;
      ++i;
      continue;
    }
    if (c == '{') {
      std::size_t close = format.find('}', i);
      std::string_view inside = format.substr(
          i + 1, close == std::string_view::npos ? std::string_view::npos : close - i - 1);
      // Only a closed pair of braces around plain digits is a placeholder; "{name}" or an unclosed
      // "{" stays literal text.
      bool digits = close != std::string_view::npos && !inside.empty();
      for (char d : inside) digits = digits && std::isdigit(static_cast<unsigned char>(d)) != 0;
      if (digits) {
        indices_.push_back(std::stoi(std::string(inside)));
        literals_.emplace_back();
        i = close;
        continue;
      }
    }
    literals_.back() += c;
  }
}

std::optional<std::vector<std::string>> LogLinePattern::Match(std::string_view message) const {
  if (literals_.empty()) return std::nullopt;
  if (message.substr(0, literals_.front().size()) != literals_.front()) return std::nullopt;
  std::size_t at = literals_.front().size();
  std::vector<std::string> values(indices_.size());
  for (std::size_t k = 0; k < indices_.size(); ++k) {
    const std::string& next = literals_[k + 1];
    std::size_t end = 0;
    if (k + 1 == indices_.size()) {
      // The last placeholder: the line must end with the closing text.
      if (message.size() < at + next.size() ||
          message.substr(message.size() - next.size()) != next) {
        return std::nullopt;
      }
      end = message.size() - next.size();
    } else {
      end = next.empty() ? at : message.find(next, at);
      if (end == std::string_view::npos) return std::nullopt;
    }
    std::string value(message.substr(at, end - at));
    int index = indices_[k];
    // Values are stored by index, not by position: for "{1} {0}" the first text found lands in
    // values[1].
    if (index >= 0 && static_cast<std::size_t>(index) < values.size()) {
      values[static_cast<std::size_t>(index)] = std::move(value);
    }
    at = end + next.size();
  }
  // Without placeholders the whole message must equal the one literal.
  if (indices_.empty() && message.size() != at) return std::nullopt;
  return values;
}

}  // namespace qm::tools
