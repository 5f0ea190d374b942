// What `quillmere run` tells a person about a start: it reads the launcher's log as it goes (the
// phases and the base set's copies out of the package), counts the later bundle files by how the
// download manager brought them (hotfix/transfer_plan.h), hears the typed event of
// a refusal that ends the start (strings/start_up_stop.h), knows whether the game entered,
// and says at the end what happened, or why the game did not enter and with which exit status. The
// launcher's own lines go to the console as detail lines (shown with --verbose, always in the log
// file); the game's lines, warnings and errors are shown as they come.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/log.h"
#include "strings/start_up_stop.h"
#include "tools/console.h"
#include "tools/launcher_log.h"

namespace qm::tools {

struct RunOutcome {
  int status = 0;      // an ExitStatus
  std::string reason;  // one line, for a start whose game did not enter
};

class RunAccount {
 public:
  // Reads the texts it recognises from the launcher's constant-string table, which must be
  // loaded: main thread, with the player current.
  explicit RunAccount(Console& console);
  ~RunAccount();
  RunAccount(const RunAccount&) = delete;
  RunAccount& operator=(const RunAccount&) = delete;

  // A log entry; any thread may call it.
  void OnLog(const std::string& message, engine::LogType type);
  // After each frame (main thread): true when anything happened during it.
  bool AfterFrame();

  bool entered() const { return entered_; }
  // The refusal that ended the start for good (base set incomplete, module not loaded, bad
  // signature), once the launcher has reported it and the game has not entered.
  std::optional<RunOutcome> Refusal() const;
  // Why the game did not enter when the run stops without it: `stopped` says what stopped it
  // ("the frame limit of 300 frames ran out"). Main thread, with the player current.
  RunOutcome NotEntered(const std::string& stopped) const;
  // The closing summary line of a run whose game entered.
  std::string Summary(int frames, double seconds, bool quit) const;

 private:
  struct Patterns {
    std::vector<std::string> tags;  // launcher tag text followed by the space text
    LogLinePattern copied;          // a base-set file copied from the package
    LogLinePattern copiedTo;        // a file copied from one hot-fix directory to the other
    LogLinePattern copyFailed;
    LogLinePattern ready;       // version and source of the base set
    LogLinePattern incomplete;  // shares its beginning with `copied`
    LogLinePattern download;    // a bundle file fetched from the remote root
    LogLinePattern moduleStep;  // just before game entry
    LogLinePattern catalogue;   // the whole catalogue's JSON, at each registry build
  };
  void OnLauncherLine(const std::string& message);
  // The base set's problem in the package, or nothing when its catalogue names every bundle the
  // base set needs and ships their files.
  std::optional<std::string> PackageBaseSetProblem() const;

  Console& console_;
  Patterns patterns_;
  std::string bundle_ext_;
  int modules_at_start_;
  std::atomic<bool> active_{false};
  std::atomic<bool> entered_{false};

  mutable std::mutex mutex_;  // guards the counts and states below
  int copied_ = 0;
  std::int64_t copied_bytes_ = 0;
  int copy_failures_ = 0;
  std::optional<std::string> version_;
  std::optional<std::string> source_;
  std::optional<QuillmereMain::StartUpStop> stop_;  // the first one the launcher reported
  int stop_listener_ = 0;
};

}  // namespace qm::tools
