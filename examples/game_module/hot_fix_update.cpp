#include "hot_fix_update.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <sstream>

#include "download_progress.h"
#include "engine/log.h"
#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/hot_fix_updater.h"

namespace example_game {

namespace {

using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::HotFixUpdater;

void Say(const std::string& line) {
  engine::Log::Info("example game: " + line);
}

}  // namespace

std::vector<std::string> RemoteRootsFromEnvironment() {
  std::vector<std::string> roots;
  const char* value = std::getenv(kRemoteRootVariable);
  if (value == nullptr) return roots;
  std::istringstream list(value);
  for (std::string root; std::getline(list, root, ',');) {
    if (root.empty()) continue;
    if (root.back() != '/') root += '/';
    roots.push_back(root);
  }
  return roots;
}

engine::Task UpdateFromRemoteRoots(std::vector<std::string> roots, UpdateReport* report) {
  std::string listed;
  for (const auto& root : roots) listed += (listed.empty() ? "" : ", ") + root;
  Say("checking for a hot-fix at " + listed);
  // The display is made once the download's total is known (the first progress report), which
  // comes after the catalogue was adopted: that is when the catalogue's lines are shown.
  std::unique_ptr<DownloadProgress> display;
  bool terminal = ::isatty(STDOUT_FILENO) == 1;
  int shownFiles = 0;
  std::size_t shownFailures = 0;
  bool adoptionShown = false;
  auto showFailures = [&](const HotFixUpdater::Result& result) {
    for (; shownFailures < result.failures.size(); ++shownFailures) {
      Say("not served: " + result.failures[shownFailures]);
    }
  };
  auto showAdoption = [&](const HotFixUpdater::Result& result) {
    adoptionShown = true;
    showFailures(result);
    Say("catalogue from " + result.catalogueRoot +
        (result.catalogueNotModified ? ": unchanged" : ": fetched"));
    Say("adopted the remote catalogue: hot-fix version " + std::to_string(result.version) +
        " (was " + std::to_string(result.versionBefore) + "), " +
        std::to_string(AceHotFixResManager::AbPathInfos.size()) + " bundles, " +
        std::to_string(result.files) + " not local yet");
  };
  const HotFixUpdater* running = nullptr;
  HotFixUpdater updater(
      {.roots = roots},
      [&](const HotFixUpdater::Progress& progress) {
        double now = engine::Time::time();
        // Copies out of the package cost no network: the bar shows only what the roots serve.
        const auto network = progress.planned.Network();
        if (!display) {
          showAdoption(running->result());
          const auto& copies = progress.planned.package;
          Say("downloading " + std::to_string(network.files) + " files, " +
              ByteText(static_cast<double>(network.bytes)) +
              (progress.planned.patch.files > 0
                   ? " (" + std::to_string(progress.planned.patch.files) + " as patches, saving " +
                         ByteText(static_cast<double>(progress.planned.SavedBytes())) + ")"
                   : std::string()) +
              "; copying " + std::to_string(copies.files) + " files, " +
              ByteText(static_cast<double>(copies.bytes)) + ", from the package");
          display = std::make_unique<DownloadProgress>(network.bytes, network.files, terminal);
        }
        display->SetTotal(network.bytes);
        for (; shownFiles < progress.arrived.Network().files; ++shownFiles) {
          display->FileArrived(progress.networkReceivedBytes, now);
        }
        display->Show(progress.networkReceivedBytes, now);
      },
      nullptr);
  running = &updater;
  updater.Begin();
  co_await updater;

  const HotFixUpdater::Result& result = updater.result();
  report->versionBefore = result.versionBefore;
  const auto fetched = result.transferred.Network();
  report->files = result.files - result.transferred.package.files;
  report->arrived = fetched.files;
  report->bytes = fetched.bytes;
  report->copied = result.transferred.package.files;
  report->copiedBytes = result.transferred.package.bytes;
  if (display) display->Finish(result.missing.empty(), fetched.bytes, engine::Time::time());
  if (result.outcome == HotFixUpdater::Outcome::Unreachable ||
      result.outcome == HotFixUpdater::Outcome::Refused) {
    showFailures(result);
    engine::Log::Warning(std::string("example game: ") +
                         (result.outcome == HotFixUpdater::Outcome::Refused
                              ? "every remote catalogue offered was refused"
                              : "no remote root answered") +
                         "; playing hot-fix version " + std::to_string(result.versionBefore));
    co_return;
  }
  report->remoteVersion = result.version;
  report->complete = result.missing.empty();
  if (!adoptionShown) showAdoption(result);
  showFailures(result);
  if (result.files == 0) {
    Say("nothing to download: every bundle of hot-fix version " + std::to_string(result.version) +
        " is local");
  }
  for (const auto& served : result.served) {
    Say(served.name + " (" + ByteText(static_cast<double>(served.bytes)) + ") " +
        (served.way == QuillmereMain::AceHotFix::TransferWay::Package
             ? "copied from the package"
             : std::string(served.way == QuillmereMain::AceHotFix::TransferWay::Patch
                               ? "as a patch from "
                               : "from ") +
                   served.source));
  }
  for (const auto& name : result.closed) Say("closed the changed bundle " + name);
  if (!result.freed.removed.empty()) {
    Say("freed " + std::to_string(result.freed.removed.size()) + " stale bundle files (" +
        ByteText(static_cast<double>(result.freed.bytes)) + ")");
  }
  if (!report->complete) {
    engine::Log::Warning("example game: " + std::to_string(result.missing.size()) +
                         " bundles are still missing; the next start fetches them");
  }
}

}  // namespace example_game
