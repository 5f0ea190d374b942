// PowerCutFs: a FUSE file system for tests that forgets, on a simulated power cut, every write and
// every change of a directory that was not made durable, the way a phone whose battery dies does.
//
// It is mounted over a real directory and starts with that directory's contents, all durable. From
// then on every change lives in memory: what the writers read back is the live state, and beside it
// the state a cut keeps. The durable state follows the strict POSIX reading:
//   - a file's bytes become durable by fsync or fdatasync of that file;
//   - a directory's entries (creations, renames, unlinks, links) become durable by fsync of that
//     directory, and by nothing else; a new file whose directory was never synced is lost whole,
//     and a rename that was never synced leaves the old file under the name.
// Real file systems are often kinder (ext4 commits a new file's entry with the file's own fsync and
// flushes the data of a file renamed over another), so a writer that passes here holds there.
// Calls the kernel never passes to a FUSE file system make nothing durable here: syncfs(2) and
// sync(2) (the kernel sends no request for them to this kind of mount) and sync_file_range(2) (a
// hint that promises nothing). A writer must not rely on them alone.
//
// Every request that changes or syncs something is one operation, counted from 1. A cut armed with
// CutAt(N) happens as operation N arrives: that operation and every request after it fail with EIO,
// and the state is frozen. Unmount() then writes what survives into the directory: the durable
// state after a cut, the live state after a clean run (an orderly shutdown flushes everything).
// The process that writes must be another one (a child the test kills after the cut) or another
// thread: the file system's own thread serves the kernel's requests.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace qmtest {

class PowerCutFs {
 public:
  struct Sync {
    std::uint64_t operation = 0;  // the operation the sync was
    std::string path;             // in the mount, "" for a file already unlinked
    bool directory = false;       // fsync of a directory rather than of a file
  };

  // Mounts over `dir` (an existing directory). Throws std::runtime_error when FUSE is unavailable.
  explicit PowerCutFs(const std::filesystem::path& dir);
  ~PowerCutFs();  // unmounts as Unmount() does, if still mounted
  PowerCutFs(const PowerCutFs&) = delete;
  PowerCutFs& operator=(const PowerCutFs&) = delete;

  // Whether a FUSE mount can be made here (a /dev/fuse and the right to mount); the reason if not.
  static bool Available(std::string* why);

  // Arms the cut at operation `operation` (counted from the mount; 0 disarms).
  void CutAt(std::uint64_t operation);
  // The process that the cut kills with SIGKILL before it fails the request, so that, as in a
  // real power cut, the writer runs no code and reports nothing after the cut (0: none).
  void KillAtCut(pid_t writer);
  // Cuts the power now: the next request already fails.
  void CutNow();
  // Waits until the armed cut has happened; false when `timeout` passes first.
  bool WaitForCut(std::chrono::milliseconds timeout) const;
  bool cut() const;
  std::uint64_t operations() const;
  std::vector<Sync> syncs() const;

  // Unmounts and writes the surviving state into the directory. Call it once no process uses the
  // mount any more.
  void Unmount();

  struct State;  // the trees and the FUSE session, defined beside the request handlers

 private:
  std::unique_ptr<State> state_;
};

}  // namespace qmtest
