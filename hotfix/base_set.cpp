#include "hotfix/base_set.h"

#include <cctype>

namespace QuillmereMain::AceHotFix {

namespace {

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  std::size_t start = 0;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, start)) {
    out.append(text, start, at - start).append(to);
    start = at + from.size();
  }
  return out.append(text, start);
}

// Ids of the signs that turn a resource path into a bundle name.
constexpr std::int32_t kSignId = 14;
constexpr std::int32_t kSignAddId = 15;
constexpr std::int32_t kSignLineId = 16;

}  // namespace

std::string BaseAbResName(const std::string& res, const std::string& sign,
                          const std::string& signAdd, const std::string& signLine) {
  std::string name = ReplaceAll(res, sign, signAdd);
  name = ReplaceAll(name, signLine, sign);
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

std::string BaseAbResName(const std::string& res, const TextOfId& text) {
  return BaseAbResName(res, text(kSignId), text(kSignAddId), text(kSignLineId));
}

std::vector<std::string> BaseSetNames(const TextOfId& text) {
  std::vector<std::string> names;
  for (std::int32_t id : kBaseCodeNameIds) names.push_back(text(id));
  for (std::int32_t id : kBaseResourcePathIds) names.push_back(BaseAbResName(text(id), text));
  return names;
}

}  // namespace QuillmereMain::AceHotFix
