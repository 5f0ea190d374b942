#include "hotfix/stale_bundles.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <unordered_set>

#include "catalogue/ace_ab_cfg.h"
#include "engine/kept_partial.h"
#include "engine/process_state.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "strings/main_const.h"

namespace QuillmereMain::AceHotFix::internal {

namespace fs = std::filesystem;

namespace {

StaleBundleReport freed;
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = engine::OnProcessReset([] { freed = {}; });

// The current catalogue file a start of this process took, told apart from a later one by its
// size and modification time (a landed catalogue is a new file, renamed into place).
struct CatalogueStamp {
  std::uintmax_t size = 0;
  fs::file_time_type modified;
  bool operator==(const CatalogueStamp&) const = default;
};
std::optional<CatalogueStamp> started;

std::optional<CatalogueStamp> StampOf(const std::string& path) {
  std::error_code error;
  CatalogueStamp stamp;
  stamp.size = fs::file_size(path, error);
  if (error) return std::nullopt;
  stamp.modified = fs::last_write_time(path, error);
  if (error) return std::nullopt;
  return stamp;
}

std::optional<AceAbCfg> CatalogueAt(const std::string& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::nullopt;
  try {
    return AceAbCfg::Load(path);
  } catch (const std::exception& failure) {
    throw StaleBundleCleanUpRefused(
        "the catalogue " + path + " does not decode; no bundle file is removed: " + failure.what());
  }
}

template <class Visit>
void ForEachEntry(const AceAbCfg& catalogue, Visit visit) {
  for (const auto& entry : catalogue.codes) visit(entry);
  for (const auto& group : catalogue.groups) {
    for (const auto& entry : group.reses) visit(entry);
  }
}

// Looks only in `dir`, and only for presence: neither size nor digest is compared. A failed lookup
// counts as missing, which errs towards keeping more.
bool Complete(const AceAbCfg& catalogue, const fs::path& dir, const std::string& extension) {
  bool complete = true;
  ForEachEntry(catalogue, [&](const AceAbInfo& entry) {
    std::error_code error;
    if (!fs::is_regular_file(dir / (entry.md5 + extension), error)) complete = false;
  });
  return complete;
}

}  // namespace

StaleBundleReport StaleBundles::Find() {
  const std::string extension = MainConst::bundleExt();
  const fs::path curDir = AceHotFixResManager::HotFixCurDir();
  const fs::path lastDir = AceHotFixResManager::HotFixLastDir();
  auto current = CatalogueAt(AceHotFixResManager::HotFixCurCfgPath());
  auto last = CatalogueAt(AceHotFixResManager::HotFixLastCfgPath());
  StaleBundleReport report;
  if (!current && !last) return report;

  std::unordered_set<std::string> kept;
  auto keep = [&](const AceAbCfg& catalogue) {
    ForEachEntry(catalogue, [&](const AceAbInfo& entry) { kept.insert(entry.md5 + extension); });
  };
  if (current) keep(*current);
  bool currentStarted = current && started &&
                        StampOf(AceHotFixResManager::HotFixCurCfgPath()) == started &&
                        Complete(*current, curDir, extension);
  if (last && !currentStarted) keep(*last);

  for (const fs::path& dir : {curDir, lastDir}) {
    std::error_code error;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
      const fs::path& file = it->path();
      std::string name = file.filename().string();
      // A kept partial download and its record go with the bundle file they are the start of.
      if (auto owner = engine::KeptPartialOwner(name)) name = std::move(*owner);
      if (name.size() <= extension.size() ||
          name.compare(name.size() - extension.size(), extension.size(), extension) != 0) {
        continue;
      }
      if (!IsPlainFileStem(name.substr(0, name.size() - extension.size()))) continue;
      if (kept.contains(name)) continue;
      std::error_code status_error;
      if (!fs::is_regular_file(fs::symlink_status(file, status_error))) continue;
      report.removed.push_back(file);
    }
  }
  // A file that both directories name frees its bytes only with its last name.
  std::map<std::pair<dev_t, ino_t>, std::size_t> names;
  for (const auto& file : report.removed) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) continue;
    if (++names[{info.st_dev, info.st_ino}] == static_cast<std::size_t>(info.st_nlink)) {
      report.bytes += static_cast<std::int64_t>(info.st_size);
    }
  }
  return report;
}

StaleBundleReport StaleBundles::Remove() {
  StaleBundleReport found = Find();
  StaleBundleReport report;
  for (std::size_t i = 0; i < found.removed.size(); ++i) {
    struct stat info {};
    if (::lstat(found.removed[i].c_str(), &info) != 0) continue;
    std::error_code error;
    if (!fs::remove(found.removed[i], error) || error) continue;
    report.removed.push_back(found.removed[i]);
    // Removing one name of a file that another name keeps frees nothing.
    if (info.st_nlink <= 1) report.bytes += static_cast<std::int64_t>(info.st_size);
  }
  freed.removed.insert(freed.removed.end(), report.removed.begin(), report.removed.end());
  freed.bytes += report.bytes;
  return report;
}

void StaleBundles::StartedFromCurrent() {
  started = StampOf(AceHotFixResManager::HotFixCurCfgPath());
}

const StaleBundleReport& StaleBundles::FreedInThisProcess() {
  return freed;
}

}  // namespace QuillmereMain::AceHotFix::internal
