#include "hot_fix_update.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <vector>

#include "download_progress.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/web_request.h"
#include "hotfix/ace_download.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_res_manager.h"

namespace example_game {

namespace {

using QuillmereMain::AceHotFix::AceDownload;
using QuillmereMain::AceHotFix::AceHotFixDownloadManager;
using QuillmereMain::AceHotFix::AceHotFixResManager;

void Say(const std::string& line) {
  engine::Log::Info("example game: " + line);
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The groups that still miss bundles, in the order of the missing list.
std::vector<std::string> GroupsWithMissingBundles() {
  std::vector<std::string> groups;
  for (const auto& info : AceHotFixResManager::AbHotFixInfos) {
    if (std::find(groups.begin(), groups.end(), info->group) == groups.end()) {
      groups.push_back(info->group);
    }
  }
  return groups;
}

// What the job's callbacks report; shared, because the callbacks may outlive a frame of the task.
struct JobState {
  std::int64_t arrivedBytes = 0;
  int arrived = 0;
  std::optional<bool> outcome;
};

// Bytes of the arrived files plus those of the file in flight.
std::int64_t ReceivedBytes(const AceDownload& job, const JobState& state) {
  std::int64_t bytes = state.arrivedBytes;
  if (!job.curDownload().empty() && job.curRequest()) {
    bytes += static_cast<std::int64_t>(job.curRequest()->downloadedBytes());
  }
  return bytes;
}

// Starts fetching the remote catalogue into the current hot-fix directory; the flag receives
// the outcome in a later frame. The body goes to a temporary file that is renamed into place
// once it has fully arrived.
std::shared_ptr<std::optional<bool>> StartCatalogueFetch(const std::string& root) {
  std::string url = root + AceHotFixResManager::HotCfgFile();
  Say("fetching the remote catalogue " + url);
  auto fetched = std::make_shared<std::optional<bool>>();
  AceHotFixDownloadManager::Download(
      url, AceHotFixResManager::HotFixCurCfgPath(), [fetched](bool ok) { *fetched = ok; }, 2);
  return fetched;
}

// Rebuilds the registry from the fetched catalogue; its hot-fix version, or -1 when it does not
// decode (the registry then comes back from the last complete directory).
std::int32_t AdoptFetchedCatalogue() {
  std::int32_t version = -1;
  try {
    AceHotFixResManager::RefreshAbCfg(version, AceHotFixResManager::HotFixCurDir());
  } catch (const std::exception& error) {
    engine::Log::Error(std::string("example game: the remote catalogue: ") + error.what());
  }
  if (version < 0) {
    engine::Log::Error(
        "example game: the remote catalogue does not decode; back to the last "
        "complete directory");
    std::int32_t last = -1;
    AceHotFixResManager::RefreshAbCfg(last, AceHotFixResManager::HotFixLastDir());
    return -1;
  }
  AceHotFixResManager::HotFixVersion = version;
  return version;
}

}  // namespace

std::optional<std::string> RemoteRootFromEnvironment() {
  const char* value = std::getenv(kRemoteRootVariable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::string root = value;
  if (root.back() != '/') root += '/';
  return root;
}

engine::Task UpdateFromRemoteRoot(std::string root, UpdateReport* report) {
  report->versionBefore = AceHotFixResManager::HotFixVersion;
  AceHotFixResManager::OssHotRootUrl = root;
  AceHotFixDownloadManager::Init();

  auto fetched = StartCatalogueFetch(root);
  while (!fetched->has_value()) co_await engine::NextFrame{};
  if (!**fetched) {
    engine::Log::Warning(
        "example game: the remote catalogue is not reachable; playing hot-fix "
        "version " +
        std::to_string(report->versionBefore));
    co_return;
  }
  report->remoteVersion = AdoptFetchedCatalogue();
  if (report->remoteVersion < 0) co_return;
  Say("adopted the remote catalogue: hot-fix version " + std::to_string(report->remoteVersion) +
      " (was " + std::to_string(report->versionBefore) + "), " +
      std::to_string(AceHotFixResManager::AbPathInfos.size()) + " bundles, " +
      std::to_string(AceHotFixResManager::AbHotFixInfos.size()) + " not local yet");

  std::vector<std::string> groups = GroupsWithMissingBundles();
  if (groups.empty()) {
    report->complete = true;
    Say("nothing to download: every bundle of hot-fix version " +
        std::to_string(report->remoteVersion) + " is local");
    co_return;
  }
  auto state = std::make_shared<JobState>();
  AceDownload job(
      groups,
      [state](std::int64_t length) {
        state->arrivedBytes += length;
        ++state->arrived;
      },
      [state](bool complete) { state->outcome = complete; }, 3);
  report->files = static_cast<int>(job.hotAbs().size());
  Say("downloading groups " + Joined(groups) + ": " + std::to_string(report->files) + " files, " +
      ByteText(static_cast<double>(job.TotalLength())));
  DownloadProgress progress(job.TotalLength(), report->files, ::isatty(STDOUT_FILENO) == 1);
  int seen = 0;
  int retries = 1;
  job.Begin();
  while (true) {
    double now = engine::Time::time();
    while (seen < state->arrived) {
      ++seen;
      progress.FileArrived(state->arrivedBytes, now);
    }
    if (state->outcome) {
      if (*state->outcome || retries == 0) break;
      // A file that failed every attempt (or a stall) ends the run; the job fetches what is
      // still missing once more before the game goes on.
      --retries;
      state->outcome.reset();
      Say("download incomplete; retrying the files still missing");
      job.Retry();
      continue;
    }
    job.Tick();
    // The manager's DownloadSpeed counts group transfers only, so this job's speed is measured
    // from its own bytes; a game that also runs group transfers ticks the manager every frame.
    AceHotFixDownloadManager::Tick();
    progress.Show(ReceivedBytes(job, *state), now);
    co_await engine::NextFrame{};
  }
  report->arrived = state->arrived;
  report->bytes = state->arrivedBytes;
  report->complete = AceHotFixResManager::AbHotFixInfos.empty();
  progress.Finish(report->complete, state->arrivedBytes, engine::Time::time());
  if (!report->complete) {
    engine::Log::Warning(
        "example game: " + std::to_string(AceHotFixResManager::AbHotFixInfos.size()) +
        " bundles are still missing; the next start fetches them");
  }
}

}  // namespace example_game
