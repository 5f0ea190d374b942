#include "hot_fix_update.h"

#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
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
using QuillmereMain::AceHotFix::TransferCount;
using Outcome = HotFixUpdater::Outcome;

void Say(const std::string& line) {
  engine::Log::Info("example game: " + line);
}

std::string DownloadText(const TransferCount& count) {
  const auto network = count.Network();
  return std::to_string(network.files) + " files, " + ByteText(static_cast<double>(network.bytes)) +
         (count.patch.files > 0
              ? " (" + std::to_string(count.patch.files) + " as patches, saving " +
                    ByteText(static_cast<double>(count.SavedBytes())) + ")"
              : std::string()) +
         "; copying " + std::to_string(count.package.files) + " files, " +
         ByteText(static_cast<double>(count.package.bytes)) + ", from the package";
}

// Whether standard input has a line for the question asked, without waiting for one.
bool AnswerReady() {
  pollfd input{.fd = STDIN_FILENO, .events = POLLIN, .revents = 0};
  return ::poll(&input, 1, 0) > 0;
}

}  // namespace

std::vector<std::string> RemoteRootsFromEnvironment() {
  std::vector<std::string> roots;
  const char* value = std::getenv(kRemoteRootVariable);
  if (value == nullptr) return roots;
  std::istringstream list(value);
  // Empty pieces are skipped and a missing final slash is added: "a,,b/" gives "a/" and "b/".
  // Spaces around a comma stay part of the root.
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
  std::unique_ptr<DownloadProgress> display;
  bool terminal = ::isatty(STDOUT_FILENO) == 1;
  int shownFiles = 0;
  std::size_t shownFailures = 0;
  auto showFailures = [&](const HotFixUpdater::Result& result) {
    for (; shownFailures < result.failures.size(); ++shownFailures) {
      Say("not served: " + result.failures[shownFailures]);
    }
  };
  HotFixUpdater updater(
      {.roots = roots},
      [&](const HotFixUpdater::Progress& progress) {
        // Copies out of the package cost no network: the bar shows only what the roots serve.
        const auto network = progress.planned.Network();
        double now = engine::Time::time();
        if (!display) {
          display = std::make_unique<DownloadProgress>(network.bytes, network.files, terminal);
        }
        display->SetTotal(network.bytes);
        for (; shownFiles < progress.arrived.Network().files; ++shownFiles) {
          display->FileArrived(progress.networkReceivedBytes, now);
        }
        display->Show(progress.networkReceivedBytes, now);
      },
      nullptr);

  // Phase one: what the update is, before a byte of it is fetched.
  std::optional<HotFixUpdater::CheckResult> checked;
  updater.Check([&](const HotFixUpdater::CheckResult& check) { checked = check; });
  engine::WaitUntil answered([&] { return checked.has_value(); });
  co_await answered;
  const HotFixUpdater::Result& result = updater.result();
  report->versionBefore = checked->versionBefore;
  showFailures(result);
  if (checked->outcome == Outcome::Unreachable || checked->outcome == Outcome::Refused) {
    co_await updater;
    engine::Log::Warning("example game: " + std::string(HotFixUpdater::ToString(result.outcome)) +
                         ": " + result.text + "; playing hot-fix version " +
                         std::to_string(result.versionBefore));
    co_return;
  }
  Say("catalogue from " + result.catalogueRoot +
      (result.catalogueNotModified ? ": unchanged" : ": fetched"));
  Say("adopted the remote catalogue: hot-fix version " + std::to_string(checked->version) +
      " (was " + std::to_string(checked->versionBefore) + "), " +
      std::to_string(AceHotFixResManager::AbPathInfos.size()) + " bundles, " +
      std::to_string(checked->missing.All().files) + " not local yet" +
      (checked->forced ? "; a required update" : ""));
  for (const auto& group : checked->groups) {
    if (group.complete) continue;
    Say("group " + group.group + ": " + std::to_string(group.MissingFiles()) +
        (group.MissingFiles() == 1 ? " file" : " files") + " missing, " +
        ByteText(static_cast<double>(group.FetchBytes())) + " to download" +
        (group.FetchBytes() < group.FetchBytesWithoutPatches()
             ? " (" + ByteText(static_cast<double>(group.FetchBytesWithoutPatches())) +
                   " without patches)"
             : std::string()) +
        (group.missing.package.files > 0
             ? ", " + std::to_string(group.missing.package.files) + " from the package"
             : std::string()));
  }

  // Phase two: asked first, unless the update is required or there is nothing to fetch. The
  // question waits for its answer frame by frame; with no terminal to ask, the answer is yes.
  if (checked->outcome == Outcome::Available) {
    bool yes = true;
    const auto network = checked->missing.Network();
    if (!checked->forced && network.files > 0) {
      std::string question = "download " + ByteText(static_cast<double>(network.bytes)) + "?";
      if (::isatty(STDIN_FILENO) == 1 && terminal) {
        std::cout << "example game: " << question << " [Y/n] " << std::flush;
        engine::WaitUntil typed(AnswerReady);
        co_await typed;
        std::string answer;
        std::getline(std::cin, answer);
        yes = answer.empty() || answer[0] == 'y' || answer[0] == 'Y';
      } else {
        Say(question + " yes (no terminal to ask)");
      }
    }
    if (yes) {
      Say("downloading " + DownloadText(checked->missing));
      updater.Download();
    } else {
      updater.Cancel();
      Say("the download waits for a later start; playing what is local");
    }
  }
  co_await updater;

  const auto fetched = result.transferred.Network();
  report->files = result.files - result.transferred.package.files;
  report->arrived = fetched.files;
  report->bytes = fetched.bytes;
  report->copied = result.transferred.package.files;
  report->copiedBytes = result.transferred.package.bytes;
  report->remoteVersion = result.version;
  report->complete = result.missing.empty();
  if (display) display->Finish(result.missing.empty(), fetched.bytes, engine::Time::time());
  showFailures(result);
  if (result.files == 0 && result.outcome == Outcome::UpToDate) {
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
    // The outcome's own sentence names the file and root to blame.
    engine::Log::Warning("example game: " + std::string(HotFixUpdater::ToString(result.outcome)) +
                         ": " + result.text + "; the next start fetches the rest");
  }
}

}  // namespace example_game
