// HotFixVerifier: the full check of the installed bundle files, on demand, for a game. Begin takes
// the registry's entries (of the chosen groups, or all), leaves out those the registry lists as
// still to download (AbHotFixInfos), and checks every other file off the main thread: present,
// of its catalogue size and, where the catalogue lists one, of its XXH3-128 digest
// (hotfix/bundle_check.h). The files are checked a few at a time on the shared thread pool, each
// item re-queued behind whatever else the pool has to do, so the background reader's loads keep
// their turn. Progress (CheckedLength of TotalLength) and the report arrive inside frames, like
// every other job's: onComplete(result) once, with each damaged file and why.
//
// Repair, a second call once the report is in, acts on that report without reading anything
// again: it removes each damaged file and puts its entry on AbHotFixInfos, where the next
// download (AceDownload, HotFixUpdater) fetches it. Bundles already open stay open.
//
// A download may run at the same time. Files land whole by rename, so a check reads the old or
// the new file, never a torn one; and Repair removes only the very file it found damaged (same
// modification time and size), marks missing only entries whose file is still absent, and leaves
// entries alone that the registry no longer holds (an update rebuilt it): a file that landed in
// the meantime is kept, and checked by the next run.
//
// Begin runs the job's watch as a stepped task on the download manager's host (initialising it);
// the job is Pollable (co_await it from a stepped task). Destroying a running job stops it after
// the files in hand; no callback follows. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hotfix/bundle_check.h"

namespace QuillmereMain::AceHotFix {

class HotFixVerifier {
 public:
  struct Options {
    std::vector<std::string> groups;  // groups to check; empty: every bundle of the registry
    int parallel = 2;                 // files checked at once (at least one)
  };

  struct Result {
    int files = 0;           // files checked
    std::int64_t bytes = 0;  // their catalogue sizes
    // The files that are not whole, in the registry's order.
    std::vector<internal::BundleDamage> damaged;
    // Entries the registry lists as still to download: not checked, not damage.
    std::vector<std::string> notDownloaded;
    // Filled by Repair: the entries it put on AbHotFixInfos for the next download, and those it
    // left alone (their file or their registry entry changed after the check, or the file could
    // not be removed).
    std::vector<std::string> repaired;
    std::vector<std::string> notRepaired;
  };

  HotFixVerifier(Options options, std::function<void(const Result&)> onComplete);
  ~HotFixVerifier();
  HotFixVerifier(const HotFixVerifier&) = delete;
  HotFixVerifier& operator=(const HotFixVerifier&) = delete;

  // Starts the check; a second call does nothing. The report comes in a later frame, also when
  // there is nothing to check.
  void Begin();
  bool IsDone() const;
  // The catalogue sizes of the files to check, and of those checked so far.
  std::int64_t TotalLength() const;
  std::int64_t CheckedLength() const;
  // The result so far; final once IsDone.
  const Result& result() const;

  // Once the report is in: removes the damaged files and lists their entries as missing, as
  // described above; returns the number of entries it put on AbHotFixInfos. A second call does
  // nothing more. Throws std::logic_error before the report.
  int Repair();

  // The job's internals, shared with its pool items and its watch (which may outlive the object).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace QuillmereMain::AceHotFix
