/*
 * Decides whether a client's cached copy of a file is still good. ValidatorsOf derives an entity
 * tag and a date from the file's size and modification time, and IsNotModified and RangeMayStand
 * compare them with the request headers.
 */
#include "tools/http_validators.h"

#include <chrono>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <sstream>
#include <string_view>

namespace qm::tools {

namespace {

std::string_view Trimmed(std::string_view text) {
  auto begin = text.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t");
  return text.substr(begin, end + 1 - begin);
}

// The tag without its weakness mark, for weak comparison.
std::string_view Opaque(std::string_view tag) {
  if (tag.substr(0, 2) == "W/") tag.remove_prefix(2);
  return tag;
}

}  // namespace

FileValidators ValidatorsOf(const std::filesystem::path& file) {
  auto size = std::filesystem::file_size(file);
  auto modified = std::chrono::file_clock::to_sys(std::filesystem::last_write_time(file));
  auto nanoseconds =
      std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
  char tag[64];
  // Both numbers are in hex: 255 bytes modified at nanosecond 4096 give "ff-1000", quotes
  // included.
  std::snprintf(tag, sizeof(tag), "\"%jx-%jx\"", static_cast<std::uintmax_t>(size),
                static_cast<std::uintmax_t>(nanoseconds));
  FileValidators validators;
  validators.entityTag = tag;
  // HTTP dates carry whole seconds. Keeping the fraction would make a file look newer than the
  // date the client got for it.
  validators.modifiedSeconds = static_cast<std::time_t>(
      std::chrono::duration_cast<std::chrono::seconds>(modified.time_since_epoch()).count());
  validators.lastModified = HttpDate(validators.modifiedSeconds);
  return validators;
}

std::string HttpDate(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[64];
  std::strftime(text, sizeof(text), "%a, %d %b %Y %H:%M:%S GMT", &parts);
  return text;
}

std::optional<std::time_t> ParseHttpDate(const std::string& text) {
  std::tm parts{};
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  stream >> std::get_time(&parts, "%a, %d %b %Y %H:%M:%S GMT");
  if (stream.fail()) return std::nullopt;
  // timegm reads the parts as UTC; mktime would shift them by the local time zone.
  return timegm(&parts);
}

bool IsNotModified(const FileValidators& validators, const std::string& ifNoneMatch,
                   const std::string& ifModifiedSince) {
  // A tag list that is not blank settles the answer alone; the date is not consulted even when no
  // tag matches.
  if (!Trimmed(ifNoneMatch).empty()) {
    std::string_view list = ifNoneMatch;
    while (!list.empty()) {
      auto comma = list.find(',');
      // Given "a", W/"ff-1000", the first round fails on "a" and the second matches the tag
      // "ff-1000" once the space and the W/ are gone.
      std::string_view tag = Trimmed(list.substr(0, comma));
      if (tag == "*" || Opaque(tag) == Opaque(validators.entityTag)) return true;
      if (comma == std::string_view::npos) break;
      list.remove_prefix(comma + 1);
    }
    return false;
  }
  if (ifModifiedSince.empty()) return false;
  auto since = ParseHttpDate(ifModifiedSince);
  return since && validators.modifiedSeconds <= *since;
}

bool RangeMayStand(const FileValidators& validators, const std::string& ifRange) {
  std::string_view value = Trimmed(ifRange);
  if (value.empty()) return true;
  // Resuming a download needs identical bytes, so the tag must match exactly and a weak one never
  // does. A date is compared as text, not as earlier or later.
  if (value.front() == '"') return value == validators.entityTag;
  if (value.substr(0, 2) == "W/") return false;
  return value == validators.lastModified;
}

}  // namespace qm::tools
