#include "hotfix/base_set.h"

#include <algorithm>
#include <cctype>

namespace QuillmereMain::AceHotFix::internal {

namespace {

// Resumes after each match, so inserted text is not searched again: "a/b/c" with "/" to "_" copies
// "a_", then "b_", then the tail "c".
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  // An empty `from` would match without moving `start`, and the loop would never end.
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
  // The order matters: swapped, signs made from `signLine` would become `signAdd` too. With "/",
  // "_" and "-", "A/b-c" turns into "A_b-c", then "A_b/c", then "a_b/c".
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

std::string BasePartGap::Text() const {
  switch (kind) {
    case Kind::Missing:
      return "\"" + name + "\" (" + file + ") is missing";
    case Kind::WrongSize:
      return "\"" + name + "\" (" + file + ") had the wrong size";
    case Kind::NotListed:
      return "\"" + name + "\" is not listed in codes or the base group";
    case Kind::Link:
      return "\"" + name + "\" (" + file + ") was a symbolic link";
    case Kind::BadVersion:
      return "the hot-fix version " + std::to_string(expected) + " is negative";
  }
  return name;
}

std::vector<BasePartGap> FindCatalogueGaps(const AceAbCfg& cfg,
                                           const std::vector<std::string>& baseSet,
                                           const std::string& baseGroup) {
  std::vector<BasePartGap> gaps;
  if (cfg.hotVersion < 0) {
    gaps.push_back({.kind = BasePartGap::Kind::BadVersion, .expected = cfg.hotVersion});
  }
  std::vector<bool> listed(baseSet.size(), false);
  ForEachBasePartEntry(cfg, baseGroup, [&](const AceAbInfo& entry) {
    auto found = std::find(baseSet.begin(), baseSet.end(), entry.name);
    if (found != baseSet.end()) listed[static_cast<std::size_t>(found - baseSet.begin())] = true;
  });
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (!listed[i]) gaps.push_back({.kind = BasePartGap::Kind::NotListed, .name = baseSet[i]});
  }
  return gaps;
}

std::vector<BasePartGap> FindBasePartGaps(const AceAbCfg& cfg, const std::filesystem::path& dir,
                                          const std::vector<std::string>& baseSet,
                                          const std::string& baseGroup,
                                          const std::string& bundleExt) {
  std::vector<BasePartGap> gaps;
  ForEachBasePartEntry(cfg, baseGroup, [&](const AceAbInfo& entry) {
    std::string file = entry.md5 + bundleExt;
    std::filesystem::path path = dir / file;
    std::error_code error;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) {
      gaps.push_back({.kind = BasePartGap::Kind::Link, .name = entry.name, .file = file});
      return;
    }
    if (!std::filesystem::is_regular_file(path, error)) {
      gaps.push_back({.kind = BasePartGap::Kind::Missing, .name = entry.name, .file = file});
      return;
    }
    std::uintmax_t size = std::filesystem::file_size(path, error);
    if (!error && entry.size > 0 && size != static_cast<std::uintmax_t>(entry.size)) {
      gaps.push_back({.kind = BasePartGap::Kind::WrongSize,
                      .name = entry.name,
                      .file = file,
                      .size = size,
                      .expected = entry.size});
    }
  });
  for (auto& gap : FindCatalogueGaps(cfg, baseSet, baseGroup)) gaps.push_back(std::move(gap));
  return gaps;
}

}  // namespace QuillmereMain::AceHotFix::internal
