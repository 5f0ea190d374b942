// HotFixUpdater: the whole hot-fix update as one job for the game. Given remote roots (a CDN and
// its mirrors, tried in order), it checks the remote catalogue with a conditional request (an
// unchanged catalogue costs one 304 and no body, see CatalogueValidator), adopts it (rebuilds the
// registry from the current hot-fix directory and closes the open bundles whose file changed, so
// that the next load reads the new bytes), fetches the missing bundles of the chosen groups with
// progress, and reports what happened.
//
// Every bundle file goes through the download manager's single-bundle transfer (the package copy
// first, then `retry` attempts on a root; a delta patch first where the root's patch index,
// fetched beside the catalogue, offers one). A file whose attempts fail on one root is tried on the
// next; after the last root it waits (back-off: backOffSeconds, doubled for each further pass)
// and starts again from the first root, for at most `passes` passes. The catalogue check follows
// the same rule. A transfer whose byte count does not move for stallSeconds is aborted and counts
// as failed on its root. The result names the root (or the package) that served each file.
//
// Once the adopted version is found complete without downloading anything, the stale bundle
// files of earlier versions are removed (StaleBundles): the previous version is kept until the
// new one has been started once, so that objects of this run and a fall-back still have it.
//
// The job runs in one go (Begin) or in two phases: Check adopts the catalogue and answers what a
// download would cost per group (files and bytes, with and without patches, what the package
// holds) and whether the update is forced; Download(groups) then fetches. Pause aborts the
// transfers in flight and starts none until Resume, which fetches them again (a bundle large
// enough to keep its partial bytes asks for the rest only); Cancel ends the job at once (files
// land whole or not at all, kept partial bytes stay for a later download, and the catalogue stays
// adopted as after any incomplete download). BandwidthLimit bounds the player's network transfers
// while they run.
//
// Both run as stepped tasks on the download manager's host (initialising it); the callbacks run
// on the main thread inside frames and may be empty. The job is Pollable (co_await it from a
// stepped task). Destroying a running job aborts its transfers; no callback follows. Only one
// job should run at a time. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hotfix/stale_bundles.h"
#include "hotfix/transfer_plan.h"

namespace QuillmereMain::AceHotFix {

class HotFixUpdater {
 public:
  struct Options {
    std::vector<std::string> roots;   // remote roots, in order of preference
    std::vector<std::string> groups;  // groups to fetch; empty: every group missing bundles
    std::int32_t retry = 2;           // remote attempts per file on one root (at least one)
    int passes = 2;                   // passes over all roots before a file is given up
    double backOffSeconds = 1.0;      // wait before the second pass, doubled for each further one
    double stallSeconds = 20.0;       // a transfer without progress for longer is aborted
    int parallel = 3;                 // files in flight at once
    bool cleanUp = true;              // remove stale bundle files once the version is complete
    // Refuse plain-http roots also where the build takes them (hotfix/remote_root.h); a root
    // refused either way is left out of the job, and with none left the job is Unreachable.
    bool requireHttps = false;
  };

  struct Progress {
    // Every file of the job, package copies included (networkReceivedBytes and
    // planned.Network() leave them out): arrived files plus the bytes of files in flight.
    std::int64_t receivedBytes = 0;
    std::int64_t totalBytes = 0;  // what the files cost: patches where the root offers them
    std::int64_t savedBytes = 0;  // whole-file bytes minus that
    double bytesPerSecond = 0;    // network bytes, over the last second of engine time
    // The network bytes still to come at that speed; -1 while it is unknown.
    double secondsLeft = -1;
    int filesArrived = 0;
    int files = 0;
    // The same files split by the way they come (package copy, patch, whole file): copies out of
    // the package cost no network and are never part of the download the game shows. `planned`
    // is corrected as files arrive another way than planned (a patch that fell back).
    TransferCount planned;
    TransferCount arrived;
    // Bytes fetched from the roots so far: arrived patches and whole files, plus those in flight.
    std::int64_t networkReceivedBytes = 0;
    bool paused = false;  // held by Pause, with no transfer in flight any more
  };

  // One group of the adopted catalogue: what is local and what its download would cost.
  struct GroupState {
    std::string group;
    bool complete = true;  // every file of the group is in the current hot-fix directory
    // The files still missing, by the way the download would bring them: copies out of the
    // package cost no network; patches where the root offers them, whole files elsewhere.
    TransferCount missing;
    int MissingFiles() const { return missing.All().files; }
    std::int64_t MissingBytes() const { return missing.All().wholeBytes; }
    // What the download fetches from the roots, and what it would without patches.
    std::int64_t FetchBytes() const { return missing.Network().bytes; }
    std::int64_t FetchBytesWithoutPatches() const { return missing.Network().wholeBytes; }
  };

  enum class Outcome {
    UpToDate,     // every bundle of the chosen groups was already local
    Updated,      // missing bundles were fetched, all arrived
    Incomplete,   // some bundles are still missing (listed in Result::missing)
    Unreachable,  // no root answered the catalogue check; nothing changed
    Refused,      // roots answered, but every catalogue they offered was refused; nothing changed
    Available,    // Check adopted a catalogue whose missing files wait for Download
    Cancelled,    // Cancel ended the job; the files that arrived stay
  };

  // What Check found. `outcome` is Available, UpToDate (nothing missing anywhere: the job is
  // done), Unreachable or Refused (the job is done, nothing changed).
  struct CheckResult {
    Outcome outcome = Outcome::Unreachable;
    std::int32_t versionBefore = -1;
    std::int32_t version = -1;  // the adopted catalogue's hot-fix version
    // The catalogue's minimum version: an installed version below it makes the update forced,
    // one the game takes before it plays.
    std::int32_t minVersion = 0;
    bool forced = false;
    std::vector<GroupState> groups;  // in catalogue order
    TransferCount missing;           // the sum over the groups
  };

  // Where one file came from: a root as given in Options, or "package".
  struct Served {
    std::string name;
    std::string source;
    std::int64_t bytes = 0;
    TransferWay way = TransferWay::Whole;
  };

  struct Result {
    Outcome outcome = Outcome::Unreachable;
    // What the outcome concerns: the file (a bundle file, or the catalogue for Unreachable and
    // Refused; empty where no one file is to blame) and the root; `text` says it in a sentence.
    std::string file;
    std::string root;
    std::string text;
    std::int32_t versionBefore = -1;
    std::int32_t version = -1;          // the adopted catalogue's hot-fix version
    std::string catalogueRoot;          // the root that answered the catalogue check
    bool catalogueNotModified = false;  // it answered 304
    int files = 0;  // files the download set out to bring, package copies included
    int arrived = 0;
    // What the arrived files cost, package copies included (patch sizes for patched ones);
    // `transferred` splits it by way.
    std::int64_t bytes = 0;
    std::int64_t savedBytes = 0;  // whole-file bytes the patches saved
    TransferCount transferred;    // the arrived files by the way they came
    std::vector<Served> served;
    std::vector<std::string> missing;   // names of the bundles still missing
    std::vector<std::string> closed;    // open bundles closed because their file changed
    internal::StaleBundleReport freed;  // stale bundle files removed by this run
    std::vector<std::string> failures;  // one line per failed attempt group ("ROOT: what")
  };

  HotFixUpdater(Options options, std::function<void(const Progress&)> onProgress,
                std::function<void(const Result&)> onComplete);
  ~HotFixUpdater();
  HotFixUpdater(const HotFixUpdater&) = delete;
  HotFixUpdater& operator=(const HotFixUpdater&) = delete;

  // Starts the job: the check, then the download of Options::groups. Begin, Check and Download
  // each start the job once; a later call does nothing. Throws std::invalid_argument without
  // roots.
  void Begin();
  // Starts the check alone; onChecked follows inside a frame (also when the check failed, before
  // onComplete).
  void Check(std::function<void(const CheckResult&)> onChecked);
  // After an Available check: fetches the missing files of `groups` (empty: of every group).
  // Throws std::logic_error before the check has answered.
  void Download(std::vector<std::string> groups = {});
  void Pause();
  void Resume();
  // Ends the job at once with the outcome Cancelled; no callback follows.
  void Cancel();
  bool IsPaused() const;
  bool IsChecked() const;
  bool IsDone() const;
  // The check's answer; meaningful once IsChecked.
  const CheckResult& checked() const;
  // The result so far; final once IsDone.
  const Result& result() const;

  // The receive bound of every network transfer of the player, in bytes per second (0: none);
  // a change reaches the transfers already running. A bound below the player's minTransferSpeed
  // makes long transfers fail as too slow.
  static void BandwidthLimit(std::uint64_t bytesPerSecond);
  static std::uint64_t BandwidthLimit();

  // What is local for `group` of the registry in use, or nothing for a group it does not list.
  static std::optional<GroupState> Local(const std::string& group);

  static const char* ToString(Outcome outcome);

  // The job's internals, shared with its stepped tasks (which may outlive the object).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace QuillmereMain::AceHotFix
