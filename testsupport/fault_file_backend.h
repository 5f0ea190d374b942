// FaultFileBackend: a file back end for the player's settings that writes through the POSIX one
// and fails the way a small, read-only or failing disk does, for chosen directories, without
// root or mounts. It also records every open, sync, rename and directory sync, so a test can
// check that a file was written the safe way (temporary file beside it, synced, renamed, its
// directory synced). Thread-safe: transfer threads and the main thread use it at once.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/file_backend.h"

namespace qmtest {

class FaultFileBackend : public engine::FileBackend {
 public:
  // The files directly inside `dir` may hold at most `bytes` in total: a write beyond writes
  // what fits and fails with ENOSPC, as a full disk does. Called again, it resizes.
  void LimitSpace(const std::filesystem::path& dir, std::uint64_t bytes);
  // Every write, rename and removal inside `dir` fails with EROFS.
  void MakeReadOnly(const std::filesystem::path& dir);
  // The next `times` files written inside `dir` stop short: the write that crosses `afterBytes`
  // writes up to it and fails with EIO.
  void FailWritesAfter(const std::filesystem::path& dir, std::uint64_t afterBytes, int times);
  // The next `times` syncs of files inside `dir` fail with EIO. With `afterOpens`, a failing sync
  // first waits (up to 10 s) until that many more files were opened inside `dir`, so that a test
  // sees work go on while the sync is under way.
  void FailSyncs(const std::filesystem::path& dir, int times, int afterOpens = 0);
  // The next `times` syncs of the directory `dir` itself fail with EIO.
  void FailDirectorySyncs(const std::filesystem::path& dir, int times);
  // The first `count` file syncs inside `dir` each wait until `count` of them are under way at
  // once, so that a test can tell syncs that overlap from syncs made one after another; a sync
  // that waited 20 s in vain lets every sync through. syncsMet says whether they met.
  void MeetSyncs(const std::filesystem::path& dir, int count);
  bool syncsMet(const std::filesystem::path& dir) const;
  // Every hard link made inside `dir` fails with `error` (EXDEV, EPERM, EMLINK...), as another
  // file system or one without hard links refuses it.
  void RefuseLinks(const std::filesystem::path& dir, int error);
  // Lifts every fault.
  void Heal();

  // The calls that succeeded, each recorded once it returned.
  struct Call {
    // "open", "sync", "close", "rename", "syncdir", "remove", "link", "mark"
    std::string op;
    std::filesystem::path path;  // for a mark, its name
    std::filesystem::path to;    // renames and links only
    // Directory syncs only: how many calls had been recorded when it began, so that a sync
    // counts for a rename only when it began after it.
    std::size_t begun = 0;
  };
  std::vector<Call> calls() const;
  // Directory syncs that have begun and not yet returned.
  int directorySyncsInFlight() const;
  // Records a mark named `name` among the calls, for a test to place an event (a completion
  // report) in their order.
  void Mark(const std::string& name);
  // Empty when `file` was last written the safe way; otherwise what was missing. With `before`,
  // its directory's sync after the rename must also come before the first mark of that name.
  std::string SafeWriteReport(const std::filesystem::path& file,
                              const std::string& before = {}) const;

  std::unique_ptr<engine::WritableFile> OpenForWrite(const std::filesystem::path& path,
                                                     OpenMode mode,
                                                     std::filesystem::perms permissions) override;
  void Rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
  void SyncDirectory(const std::filesystem::path& dir) override;
  void Remove(const std::filesystem::path& path) noexcept override;
  void Link(const std::filesystem::path& from, const std::filesystem::path& to) override;

 private:
  class File;
  struct Rules {
    std::optional<std::uint64_t> space;
    bool readOnly = false;
    int refuseLinks = 0;
    std::uint64_t failAfter = 0;
    int failWrites = 0;
    int failSyncs = 0;
    int failDirectorySyncs = 0;
    int meet = 0;     // syncs that must meet
    int meeting = 0;  // syncs waiting to meet
    bool met = false;
    bool gaveUp = false;
    int failSyncsAfterOpens = 0;
  };
  static std::string Key(const std::filesystem::path& dir);
  Rules* RulesFor(const std::filesystem::path& file);
  void Record(std::string op, const std::filesystem::path& path,
              const std::filesystem::path& to = {}, std::size_t begun = 0);
  // Called by File under the lock.
  void BeforeAppend(const std::filesystem::path& file, std::uint64_t written, std::size_t& bytes,
                    int& error);
  bool SyncFails(const std::filesystem::path& file);
  void MeetBeforeSync(const std::filesystem::path& file);

  mutable std::mutex mutex_;
  std::condition_variable meeting_;
  std::condition_variable recorded_;
  std::map<std::string, Rules> rules_;
  std::vector<Call> calls_;
  int syncsInFlight_ = 0;
};

}  // namespace qmtest
