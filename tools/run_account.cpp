#include "tools/run_account.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>

#include "catalogue/ace_ab_cfg.h"
#include "engine/code_module.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/base_set.h"
#include "hotfix/transfer_plan.h"
#include "launcher/quillmere_main_app.h"
#include "strings/main_const.h"
#include "tools/catalogue_report.h"
#include "tools/commands.h"

namespace qm::tools {

namespace fs = std::filesystem;
using QuillmereMain::MainConst;
using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbInfo;
using QuillmereMain::AceHotFix::AceHotFixResManager;

namespace {

// The tags of the launcher's log lines: the download, the hot-fix layer and the launcher.
constexpr std::int32_t kLauncherTagIds[] = {-1000, -1002, -1030};
constexpr std::int32_t kSpaceId = -1024;
// The constant-string ids of the log texts and error texts the account recognises.
constexpr std::int32_t kReadyId = -1006;
constexpr std::int32_t kIncompleteId = -1007;
constexpr std::int32_t kCopiedId = -1008;
constexpr std::int32_t kCopyFailedId = -1009;
constexpr std::int32_t kCopiedToId = -10014;
constexpr std::int32_t kModuleStepId = -1042;
constexpr std::int32_t kCatalogueId = -10016;

LogLinePattern PatternOf(std::int32_t id) {
  return LogLinePattern(QuillmereMainApp::GetString(id));
}

std::string Files(int count) {
  return fmt::format("{} file{}", count, count == 1 ? "" : "s");
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Why the file at `path` cannot even be looked at (a loop of symbolic links, no permission), or
// nothing when it can, whether or not it is there.
std::optional<std::string> UnreadableReason(const fs::path& path) {
  std::error_code error;
  static_cast<void>(fs::status(path, error));
  if (!error || error == std::errc::no_such_file_or_directory) return std::nullopt;
  return error.message();
}

// The sizes only feed totals shown to a person, so a file that cannot be read adds 0 instead of
// ending the run. The error is tested before the cast because file_size returns the largest
// unsigned value on failure.
std::int64_t SizeOf(const fs::path& file) {
  std::error_code error;
  auto size = fs::file_size(file, error);
  return error ? 0 : static_cast<std::int64_t>(size);
}

}  // namespace

RunAccount::RunAccount(Console& console)
    : console_(console),
      bundle_ext_(MainConst::bundleExt()),
      modules_at_start_(engine::CodeModule::LoadCount()) {
  for (std::int32_t id : kLauncherTagIds) {
    patterns_.tags.push_back(QuillmereMainApp::GetString(id) +
                             QuillmereMainApp::GetString(kSpaceId));
  }
  patterns_.copied = PatternOf(kCopiedId);
  patterns_.copiedTo = PatternOf(kCopiedToId);
  patterns_.copyFailed = PatternOf(kCopyFailedId);
  patterns_.ready = PatternOf(kReadyId);
  patterns_.incomplete = PatternOf(kIncompleteId);
  patterns_.moduleStep = PatternOf(kModuleStepId);
  patterns_.catalogue = PatternOf(kCatalogueId);
  stop_listener_ =
      QuillmereMain::StartUpStops::Listen([this](const QuillmereMain::StartUpStop& stop) {
        std::lock_guard lock(mutex_);
        if (!stop_) stop_ = stop;
      });
}

RunAccount::~RunAccount() {
  QuillmereMain::StartUpStops::Unlisten(stop_listener_);
}

void RunAccount::OnLog(const std::string& message, engine::LogType type) {
  active_ = true;
  switch (type) {
    case engine::LogType::Log:
      for (const auto& tag : patterns_.tags) {
        if (message.compare(0, tag.size(), tag) == 0) {
          // The whole catalogue is logged at each registry build; the screen gets its size.
          auto json = patterns_.catalogue.Match(message.substr(tag.size()));
          if (json && !(*json)[0].empty() && (*json)[0].front() == '{') {
            console_.Detail(message,
                            fmt::format("{}catalogue: {} of JSON, whole in the log file", tag,
                                        ByteSize(static_cast<std::int64_t>((*json)[0].size()))));
            return;
          }
          console_.Detail(message);
          OnLauncherLine(message.substr(tag.size()));
          return;
        }
      }
      console_.Say(message);
      return;
    case engine::LogType::Warning:
      console_.Warn(message);
      return;
    case engine::LogType::Error:
    case engine::LogType::Assert:
      console_.Error(message);
      return;
    case engine::LogType::Exception:
      console_.Error(message, "exception");
      return;
  }
}

void RunAccount::OnLauncherLine(const std::string& message) {
  std::lock_guard lock(mutex_);
  // The texts that share a beginning with "copied {0}" are tried before it.
  if (patterns_.incomplete.Match(message) || patterns_.copiedTo.Match(message)) {
    return;
  } else if (auto values = patterns_.copied.Match(message)) {
    ++copied_;
    copied_bytes_ += SizeOf((*values)[0]);
    console_.Status(fmt::format("copying the base set from the package: {} ({})", Files(copied_),
                                ByteSize(copied_bytes_)));
  } else if (patterns_.copyFailed.Match(message)) {
    ++copy_failures_;
  } else if (auto values = patterns_.ready.Match(message)) {
    version_ = (*values)[0];
    source_ = (*values)[1];
    console_.EndStatus();
    const char* from = *source_ == "0"   ? "the last hot-fix directory"
                       : *source_ == "1" ? "the current hot-fix directory"
                                         : "the package";
    // The version here is the base set's catalogue; the game may run a later one whose update
    // changed no base bundle, which the entry line and the summary name.
    console_.Say(fmt::format(
        "base set ready: catalogue of hot-fix version {}, from {}{}", *version_, from,
        copied_ > 0 ? fmt::format(" ({} copied, {})", Files(copied_), ByteSize(copied_bytes_))
                    : ""));
  } else if (patterns_.moduleStep.Match(message)) {
    // Logged right before the entry point runs, on the main thread.
    if (engine::CodeModule::LoadCount() > modules_at_start_ && !entered_) {
      entered_ = true;
      console_.Say(
          fmt::format("game module loaded and verified; entering the game at hot-fix version {}",
                      AceHotFixResManager::HotFixVersion));
    }
  }
}

bool RunAccount::AfterFrame() {
  // The load count alone is enough here, so a game whose step line was not recognised still counts
  // as entered.
  if (!entered_ && engine::CodeModule::LoadCount() > modules_at_start_) entered_ = true;
  // Reading and clearing in one atomic step keeps an entry logged by another thread from being
  // lost between the two.
  return active_.exchange(false);
}

std::optional<RunOutcome> RunAccount::Refusal() const {
  if (entered_) return std::nullopt;
  std::optional<QuillmereMain::StartUpStop> stop;
  {
    std::lock_guard lock(mutex_);
    stop = stop_;
  }
  if (!stop) return std::nullopt;
  switch (stop->kind) {
    case QuillmereMain::StartUpStopKind::BadSignature:
      return RunOutcome{kExitBadSignature,
                        "the start was refused: " + stop->reason +
                            " (pack with the build settings this player was built with)"};
    case QuillmereMain::StartUpStopKind::NoModule:
      return RunOutcome{kExitNoModule, "no game module: the code bundle " +
                                           MainConst::gameCoreAsm() +
                                           " holds no module that loads"};
    case QuillmereMain::StartUpStopKind::BaseSetIncomplete:
      break;
  }
  // The package's own problem says more than the launcher's line where there is one.
  auto problem = PackageBaseSetProblem();
  return RunOutcome{kExitBaseSetIncomplete,
                    "the base set is incomplete: " + (problem ? *problem : stop->reason)};
}

std::optional<std::string> RunAccount::PackageBaseSetProblem() const {
  const fs::path catalogue_file = AceHotFixResManager::StreamingCfgPath();
  std::optional<AceAbCfg> catalogue;
  try {
    if (auto reason = UnreadableReason(catalogue_file)) {
      return "the package's catalogue " + catalogue_file.string() + " cannot be read: " + *reason;
    }
    if (!fs::is_regular_file(catalogue_file)) {
      return "the package has no catalogue " + catalogue_file.string();
    }
    catalogue = AceAbCfg::Load(catalogue_file);
  } catch (const std::exception& error) {
    return "the package's catalogue does not load: " + std::string(error.what());
  }
  if (!catalogue) return "the package's catalogue " + catalogue_file.string() + " is empty";
  std::vector<std::string> absent = AceHotFixResManager::BaseAbRes();
  std::vector<std::string> unshipped;
  std::vector<std::string> unreadable;
  QuillmereMain::AceHotFix::internal::ForEachBasePartEntry(
      *catalogue, MainConst::_base(), [&](const AceAbInfo& entry) {
        absent.erase(std::remove(absent.begin(), absent.end(), entry.name), absent.end());
        fs::path file = catalogue_file.parent_path() / (entry.md5 + bundle_ext_);
        if (auto reason = UnreadableReason(file)) {
          unreadable.push_back("\"" + entry.name + "\" (" + file.string() + "): " + *reason);
        } else if (std::error_code ignored; !fs::exists(file, ignored)) {
          unshipped.push_back(entry.name);
        }
      });
  if (!absent.empty()) {
    return "the package's catalogue lacks " + Joined(absent) +
           " (the code bundles and the group \"" + MainConst::_base() + "\" must hold them)";
  }
  if (!unreadable.empty()) return "the package's files cannot be read: " + Joined(unreadable);
  if (!unshipped.empty()) return "the package lacks the files of " + Joined(unshipped);
  return std::nullopt;
}

RunOutcome RunAccount::NotEntered(const std::string& stopped) const {
  if (auto refusal = Refusal()) return *refusal;
  bool ready = false;
  {
    // The lock covers only this read. Refusal has released it by now, and the package is inspected
    // without it.
    std::lock_guard lock(mutex_);
    ready = version_.has_value();
  }
  if (!ready) {
    // Reached without any logged refusal, for instance when the catalogue is missing and the
    // launcher simply stops making progress. The package check then still gives the more precise
    // status.
    if (auto problem = PackageBaseSetProblem()) {
      return {kExitBaseSetIncomplete, "the base set is incomplete: " + *problem};
    }
  }
  return {kExitNotEntered,
          "the game did not enter: " + stopped +
              (ready ? " after the base set was ready" : " before the base set was ready")};
}

std::string RunAccount::Summary(int frames, double seconds, bool quit) const {
  std::lock_guard lock(mutex_);
  // Start-up's copies are the launcher's own; every later bundle file went through the download
  // manager, which records how each came: a package copy, a patch or a whole file.
  const auto& done = QuillmereMain::AceHotFix::TransfersDone::InThisProcess();
  int copied = copied_ + done.package.files;
  std::int64_t copied_bytes = copied_bytes_ + done.package.bytes;
  const auto fetched = done.Network();
  std::string text = "quillmere run: ";
  // The version the registry ended on: an update adopted while the game ran counts.
  if (AceHotFixResManager::HotFixVersion >= 0) {
    text += fmt::format("hot-fix version {}, ", AceHotFixResManager::HotFixVersion);
  } else if (version_) {
    text += "hot-fix version " + *version_ + ", ";
  }
  // The base set and an update may each copy the same file, into different directories.
  std::string split =
      copied_ > 0 && done.package.files > 0
          ? fmt::format("; {} at start-up, {} by the update", copied_, done.package.files)
          : "";
  text += fmt::format("{} copied from the package ({}{}), {} fetched ({}", Files(copied),
                      ByteSize(copied_bytes), split, Files(fetched.files), ByteSize(fetched.bytes));
  if (done.patch.files > 0) {
    text +=
        fmt::format("; {} as patches, saving {}", done.patch.files, ByteSize(done.SavedBytes()));
  }
  text += ")";
  if (copy_failures_ > 0) text += fmt::format(", {} copies failed", copy_failures_);
  text += fmt::format("; the game entered; {} after {} frames ({:.1f} s)",
                      quit ? "the game quit" : "frame limit reached", frames, seconds);
  return text;
}

}  // namespace qm::tools
