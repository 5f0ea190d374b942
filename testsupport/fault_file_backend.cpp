#include "testsupport/fault_file_backend.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "engine/safe_write.h"

namespace qmtest {

namespace fs = std::filesystem;

namespace {

std::error_code Code(int error) {
  return {error, std::generic_category()};
}

// Counts regular files directly in the directory, without descending; a directory that cannot be
// listed counts as 0.
std::uint64_t SpaceUsed(const fs::path& dir) {
  std::uint64_t used = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored)) used += entry.file_size(ignored);
  }
  return used;
}

}  // namespace

class FaultFileBackend::File final : public engine::WritableFile {
 public:
  File(FaultFileBackend& owner, std::unique_ptr<engine::WritableFile> real, fs::path path,
       bool failing)
      : owner_(owner), real_(std::move(real)), path_(std::move(path)), failing_(failing) {}

  // Works out under the lock how many bytes may pass, writes that prefix, and only then throws, so
  // the partial data is really on disk as after a genuine failure. With failAfter 10, 8 bytes
  // written and 5 more coming, 2 are written and EIO is thrown.
  void Append(std::span<const std::uint8_t> bytes) override {
    std::size_t allowed = bytes.size();
    int error = 0;
    {
      std::lock_guard lock(owner_.mutex_);
      owner_.BeforeAppend(path_, written_, allowed, error);
      // The rules are looked up again because Heal may have dropped them since the file was
      // opened. This check sees the count already cut by the space limit, and replaces that error
      // only if the rest still crosses failAfter.
      if (failing_ && owner_.RulesFor(path_) != nullptr) {
        std::uint64_t limit = owner_.RulesFor(path_)->failAfter;
        if (written_ + allowed > limit) {
          allowed = static_cast<std::size_t>(limit > written_ ? limit - written_ : 0);
          error = EIO;
        }
      }
    }
    real_->Append(bytes.first(allowed));
    written_ += allowed;
    if (error != 0) throw engine::FileWriteError("cannot write", path_, Code(error));
  }

  void StartWriteOut() override { real_->StartWriteOut(); }

  // The meeting comes first, so a sync that is about to fail still counts as one under way. Only a
  // sync that really succeeded is recorded.
  void Sync() override {
    owner_.MeetBeforeSync(path_);
    if (owner_.SyncFails(path_)) throw engine::FileWriteError("cannot sync", path_, Code(EIO));
    real_->Sync();
    owner_.Record("sync", path_);
  }

  void Close() override {
    owner_.Record("close", path_);
    real_->Close();
  }

  bool CloneFrom(const fs::path& source) override { return real_->CloneFrom(source); }

 private:
  FaultFileBackend& owner_;
  std::unique_ptr<engine::WritableFile> real_;
  fs::path path_;
  bool failing_;
  std::uint64_t written_ = 0;
};

// Makes relative and unnormalized spellings of a directory share one entry: "a/./b" and "a/b" give
// the same key. It works on the text alone, so symbolic links are not resolved.
std::string FaultFileBackend::Key(const fs::path& dir) {
  return fs::absolute(dir).lexically_normal().string();
}

// The caller must hold mutex_. The pointer stays good while other directories are added, as map
// nodes do not move, but not across Heal.
FaultFileBackend::Rules* FaultFileBackend::RulesFor(const fs::path& file) {
  auto found = rules_.find(Key(file.parent_path()));
  return found == rules_.end() ? nullptr : &found->second;
}

void FaultFileBackend::LimitSpace(const fs::path& dir, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  rules_[Key(dir)].space = bytes;
}

void FaultFileBackend::MakeReadOnly(const fs::path& dir) {
  std::lock_guard lock(mutex_);
  rules_[Key(dir)].readOnly = true;
}

void FaultFileBackend::FailWritesAfter(const fs::path& dir, std::uint64_t afterBytes, int times) {
  std::lock_guard lock(mutex_);
  rules_[Key(dir)].failAfter = afterBytes;
  rules_[Key(dir)].failWrites = times;
}

void FaultFileBackend::FailSyncs(const fs::path& dir, int times, int afterOpens) {
  std::lock_guard lock(mutex_);
  rules_[Key(dir)].failSyncs = times;
  rules_[Key(dir)].failSyncsAfterOpens = afterOpens;
}

void FaultFileBackend::FailDirectorySyncs(const fs::path& dir, int times) {
  std::lock_guard lock(mutex_);
  rules_[Key(dir)].failDirectorySyncs = times;
}

// Resets the counters too, so that a new round can be set for a directory whose syncs have already
// met or given up.
void FaultFileBackend::MeetSyncs(const fs::path& dir, int count) {
  std::lock_guard lock(mutex_);
  Rules& rules = rules_[Key(dir)];
  rules.meet = count;
  rules.meeting = 0;
  rules.met = false;
  rules.gaveUp = false;
}

bool FaultFileBackend::syncsMet(const fs::path& dir) const {
  std::lock_guard lock(mutex_);
  auto found = rules_.find(Key(dir));
  return found != rules_.end() && found->second.met;
}

// With a count of 3, the first two syncs wait and the third sets met and wakes them. Once the
// round has met or given up, later syncs pass straight through.
void FaultFileBackend::MeetBeforeSync(const fs::path& file) {
  std::unique_lock lock(mutex_);
  Rules* rules = RulesFor(file);
  if (rules == nullptr || rules->meet <= 0 || rules->met || rules->gaveUp) return;
  if (++rules->meeting >= rules->meet) {
    rules->met = true;
    meeting_.notify_all();
    return;
  }
  // Waiting releases the mutex, and Heal may clear the map meanwhile, so the entry is found again
  // by key instead of through the earlier pointer.
  std::string key = Key(file.parent_path());
  bool met = meeting_.wait_for(lock, std::chrono::seconds(20), [&] {
    const Rules& now = rules_[key];
    return now.met || now.gaveUp;
  });
  if (!met) {
    // One timeout ends the round for the whole directory; otherwise each remaining sync would sit
    // out its own 20 seconds.
    rules_[key].gaveUp = true;
    meeting_.notify_all();
  }
}

void FaultFileBackend::RefuseLinks(const fs::path& dir, int error) {
  std::lock_guard lock(mutex_);
  rules_[Key(dir)].refuseLinks = error;
}

void FaultFileBackend::Heal() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

// Takes the mutex itself, so it must not be called with the lock held.
void FaultFileBackend::Record(std::string op, const fs::path& path, const fs::path& to,
                              std::size_t begun) {
  std::lock_guard lock(mutex_);
  calls_.push_back({std::move(op), fs::absolute(path).lexically_normal(),
                    to.empty() ? fs::path() : fs::absolute(to).lexically_normal(), begun});
  // Wakes a failing sync in SyncFails that is counting opens.
  recorded_.notify_all();
}

void FaultFileBackend::Mark(const std::string& name) {
  std::lock_guard lock(mutex_);
  // The name is stored as given, not made absolute, because SafeWriteReport compares it with the
  // plain text.
  calls_.push_back({"mark", name, {}});
}

std::vector<FaultFileBackend::Call> FaultFileBackend::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Lowers bytes to what may be written and sets error when that is less than asked. Read-only wins
// over the space limit. The space in use is measured on disk, so other files in the directory
// count: with a limit of 100 and 90 used, an append of 25 is cut to 10 with ENOSPC.
void FaultFileBackend::BeforeAppend(const fs::path& file, std::uint64_t, std::size_t& bytes,
                                    int& error) {
  Rules* rules = RulesFor(file);
  if (rules == nullptr) return;
  if (rules->readOnly) {
    bytes = 0;
    error = EROFS;
    return;
  }
  if (rules->space) {
    std::uint64_t used = SpaceUsed(file.parent_path());
    std::uint64_t room = *rules->space > used ? *rules->space - used : 0;
    if (bytes > room) {
      bytes = static_cast<std::size_t>(room);
      error = ENOSPC;
    }
  }
}

bool FaultFileBackend::SyncFails(const fs::path& file) {
  std::unique_lock lock(mutex_);
  Rules* rules = RulesFor(file);
  if (rules == nullptr || rules->failSyncs <= 0) return false;
  // Taken before the wait below, which releases the lock, so two syncs running at once cannot both
  // use the same failure.
  --rules->failSyncs;
  int wanted = rules->failSyncsAfterOpens;
  if (wanted > 0) {
    fs::path dir = fs::absolute(file).lexically_normal().parent_path();
    auto opensInDir = [&] {
      return std::count_if(calls_.begin(), calls_.end(), [&](const Call& call) {
        return call.op == "open" && call.path.parent_path() == dir;
      });
    };
    // The target counts from now: with 3 opens logged and 2 wanted, it waits for the fifth. The
    // sync fails in either case, also when the wait times out.
    auto target = opensInDir() + wanted;
    recorded_.wait_for(lock, std::chrono::seconds(10), [&] { return opensInDir() >= target; });
  }
  return true;
}

std::unique_ptr<engine::WritableFile> FaultFileBackend::OpenForWrite(const fs::path& path,
                                                                     OpenMode mode,
                                                                     fs::perms permissions) {
  Record("open", path);
  bool failing = false;
  {
    std::lock_guard lock(mutex_);
    Rules* rules = RulesFor(path);
    if (rules != nullptr && rules->readOnly) {
      throw engine::FileWriteError("cannot write", path, Code(EROFS));
    }
    if (rules != nullptr && rules->failWrites > 0) {
      // A failure is used up by opening a file, not by reaching the limit, so a file that stays
      // below failAfter spends one as well.
      --rules->failWrites;
      failing = true;
    }
  }
  return std::make_unique<File>(
      *this, engine::DefaultFileBackend().OpenForWrite(path, mode, permissions), path, failing);
}

void FaultFileBackend::Rename(const fs::path& from, const fs::path& to) {
  {
    std::lock_guard lock(mutex_);
    // Either side being read-only stops the move, since a rename changes both directories.
    for (const fs::path* side : {&from, &to}) {
      Rules* rules = RulesFor(*side);
      if (rules != nullptr && rules->readOnly) {
        throw engine::FileWriteError("cannot move " + from.string() + " into place", to,
                                     Code(EROFS));
      }
    }
  }
  engine::DefaultFileBackend().Rename(from, to);
  // Comes after the real rename, so one that threw leaves no entry for SafeWriteReport to find.
  Record("rename", from, to);
}

void FaultFileBackend::SyncDirectory(const fs::path& dir) {
  std::size_t begun = 0;
  {
    std::lock_guard lock(mutex_);
    if (auto found = rules_.find(Key(dir)); found != rules_.end()) {
      if (found->second.failDirectorySyncs > 0) {
        --found->second.failDirectorySyncs;
        throw engine::FileWriteError("cannot sync the directory", dir, Code(EIO));
      }
    }
    begun = calls_.size();
    ++syncsInFlight_;
  }
  try {
    engine::DefaultFileBackend().SyncDirectory(dir);
  } catch (...) {
    std::lock_guard lock(mutex_);
    --syncsInFlight_;
    throw;
  }
  std::lock_guard lock(mutex_);
  --syncsInFlight_;
  calls_.push_back({"syncdir", fs::absolute(dir).lexically_normal(), {}, begun});
}

int FaultFileBackend::directorySyncsInFlight() const {
  std::lock_guard lock(mutex_);
  return syncsInFlight_;
}

void FaultFileBackend::Remove(const fs::path& path) noexcept {
  try {
    Record("remove", path);
    std::lock_guard lock(mutex_);
    Rules* rules = RulesFor(path);
    // The function is noexcept and has no result, so a read-only directory shows only in the file
    // still being there.
    if (rules != nullptr && rules->readOnly) return;
  } catch (...) {
    return;
  }
  engine::DefaultFileBackend().Remove(path);
}

void FaultFileBackend::Link(const fs::path& from, const fs::path& to) {
  {
    std::lock_guard lock(mutex_);
    Rules* rules = RulesFor(to);
    int error = rules == nullptr ? 0 : rules->readOnly ? EROFS : rules->refuseLinks;
    if (error != 0) {
      throw engine::FileWriteError("cannot link " + from.string(), to, Code(error));
    }
  }
  engine::DefaultFileBackend().Link(from, to);
  Record("link", from, to);
}

std::string FaultFileBackend::SafeWriteReport(const fs::path& file,
                                              const std::string& before) const {
  fs::path target = fs::absolute(file).lexically_normal();
  std::vector<Call> calls = this->calls();
  // The last rename onto the file is the write that put it there.
  std::size_t rename = calls.size();
  for (std::size_t i = calls.size(); i-- > 0;) {
    if (calls[i].op == "rename" && calls[i].to == target) {
      rename = i;
      break;
    }
  }
  if (rename == calls.size()) return target.string() + " was never renamed into place";
  const fs::path& temporary = calls[rename].path;
  if (temporary.parent_path() != target.parent_path() || !engine::IsSafeWriteTemporary(temporary)) {
    return target.string() + " was renamed from " + temporary.string() +
           ", not from a temporary file beside it";
  }
  bool opened = false;
  bool synced = false;
  for (std::size_t i = 0; i < rename; ++i) {
    // A second name of a file that landed the same way needs no write or sync of its own.
    if (calls[i].op == "link" && calls[i].to == temporary) opened = synced = true;
    if (calls[i].path != temporary) continue;
    if (calls[i].op == "open") opened = true;
    if (calls[i].op == "sync" && opened) synced = true;
  }
  if (!opened) return temporary.string() + " was not written through the file back end";
  if (!synced) return temporary.string() + " was not synced before its rename";
  std::size_t end = calls.size();
  if (!before.empty()) {
    auto mark = std::find_if(calls.begin(), calls.end(), [&](const Call& call) {
      return call.op == "mark" && call.path == before;
    });
    if (mark == calls.end()) return "nothing marked " + before + " was recorded";
    end = static_cast<std::size_t>(mark - calls.begin());
    if (end < rename) return target.string() + " was renamed into place after " + before;
  }
  // A sync that began before the rename, even if it returned after it, does not cover it.
  for (std::size_t i = rename + 1; i < end; ++i) {
    if (calls[i].op == "syncdir" && calls[i].path == target.parent_path() &&
        calls[i].begun > rename) {
      return {};
    }
  }
  if (!before.empty()) {
    return "the directory of " + target.string() + " was not synced between the rename and " +
           before;
  }
  return "the directory of " + target.string() + " was not synced after the rename";
}

}  // namespace qmtest
