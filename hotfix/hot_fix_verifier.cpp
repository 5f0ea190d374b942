#include "hotfix/hot_fix_verifier.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "engine/content_digest.h"
#include "engine/task.h"
#include "engine/thread_pool.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_host.h"
#include "hotfix/ace_hot_fix_res_manager.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;

namespace fs = std::filesystem;

using AbInfoRef = AceHotFixResManager::AbInfoRef;

struct HotFixVerifier::State {
  Options options;
  std::function<void(const Result&)> onComplete;
  Result result;
  // Grows in step with the list of checks in Begin, so the index in a damage record leads back to
  // the registry entry it was made from.
  std::vector<AbInfoRef> entries;  // the checked entries, by their place in the queue
  std::unique_ptr<BundleCheckQueue> queue;
  // A main-thread copy of the queue's counter, refreshed by Absorb, so the progress shown to the
  // game changes only when the watch polls.
  std::int64_t checkedLength = 0;
  bool begun = false;
  bool done = false;
  bool repaired = false;
  bool cancelled = false;

  // Main thread: takes in what the pool items found so far.
  void Absorb() {
    checkedLength = static_cast<std::int64_t>(queue->checkedBytes());
    for (auto& damage : queue->TakeFound()) result.damaged.push_back(std::move(damage));
  }
};

namespace {

using State = HotFixVerifier::State;

bool Chosen(const HotFixVerifier::Options& options, const std::string& group) {
  return options.groups.empty() ||
         std::find(options.groups.begin(), options.groups.end(), group) != options.groups.end();
}

// One file per pool item, then back into the pool's queue behind the work that came meanwhile.
void CheckOnPool(std::shared_ptr<State> state) {
  // A false return ends this chain of items. Otherwise the item queues its successor, so each
  // chain has one file in hand at a time.
  if (!state->queue->CheckNext()) return;
  engine::ThreadPool::QueueUserWorkItem([state] { CheckOnPool(state); });
}

engine::Task Watch(std::shared_ptr<State> state) {
  // The condition also collects findings, so each poll updates progress. It holds its own
  // reference to the state, which stays valid if the verifier is destroyed meanwhile.
  engine::WaitUntil finished([state] {
    state->Absorb();
    return state->cancelled || state->queue->finished();
  });
  co_await finished;
  if (state->cancelled) co_return;
  // A pool item may add a finding between the Absorb and the finished test in the condition above.
  // This second call picks it up before the report.
  state->Absorb();
  auto& damaged = state->result.damaged;
  // Files are finished in whatever order the pool runs them; sorting by queue index restores the
  // registry's order.
  std::sort(damaged.begin(), damaged.end(),
            [](const BundleDamage& a, const BundleDamage& b) { return a.index < b.index; });
  // Set before the callback, so that the callback can already call Repair, or destroy the verifier
  // without that counting as a cancel.
  state->done = true;
  if (state->onComplete) state->onComplete(state->result);
}

// Whether the file in place is still the one the check found damaged: the same modification time
// and size, as the check's own open saw them.
bool StillTheDamagedFile(const BundleDamage& damage) {
  try {
    auto content = engine::ReadFileContent(damage.file.string(), {});
    return content && content->modified == damage.modified && content->size == damage.size;
  } catch (const fs::filesystem_error&) {
    // Unreadable as it was found: still the same file as far as anyone can tell.
    return damage.kind == BundleDamage::Kind::Unreadable;
  }
}

}  // namespace

HotFixVerifier::HotFixVerifier(Options options, std::function<void(const Result&)> onComplete)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->onComplete = std::move(onComplete);
}

HotFixVerifier::~HotFixVerifier() {
  // A job that never began has no queue to cancel, and a finished one needs none. The watch sees
  // the flag at its next poll and returns without calling back.
  if (state_->begun && !state_->done) {
    state_->cancelled = true;
    state_->queue->Cancel();
  }
}

void HotFixVerifier::Begin() {
  State& state = *state_;
  if (state.begun) return;
  state.begun = true;
  const auto& missing = AceHotFixResManager::AbHotFixInfos;
  std::vector<BundleFileCheck> checks;
  for (const auto& info : AceHotFixResManager::AbPathInfos) {
    if (!Chosen(state.options, info->group)) continue;
    if (std::find(missing.begin(), missing.end(), info) != missing.end()) {
      state.result.notDownloaded.push_back(info->name);
      continue;
    }
    BundleFileCheck check{.name = info->name,
                          .group = info->group,
                          .file = info->resPath,
                          .expected = info->Expected()};
    checks.push_back(std::move(check));
    state.entries.push_back(info);
    state.result.bytes = AddSizes(state.result.bytes, info->length);
  }
  state.result.files = static_cast<int>(checks.size());
  state.queue = std::make_unique<BundleCheckQueue>(std::move(checks));
  AceHotFixDownloadManager::Init();
  AceHotFixDownloadManager::Host()->StartCoroutine(Watch(state_));
  int parallel = std::max(1, state.options.parallel);
  for (int i = 0; i < parallel; ++i) {
    engine::ThreadPool::QueueUserWorkItem([state = state_] { CheckOnPool(state); });
  }
}

bool HotFixVerifier::IsDone() const {
  return state_->done;
}

std::int64_t HotFixVerifier::TotalLength() const {
  return state_->result.bytes;
}

std::int64_t HotFixVerifier::CheckedLength() const {
  return state_->checkedLength;
}

const HotFixVerifier::Result& HotFixVerifier::result() const {
  return state_->result;
}

int HotFixVerifier::Repair() {
  State& state = *state_;
  if (!state.done)
    throw std::logic_error("the bundle check has not reported yet: nothing to repair");
  if (state.repaired) return 0;
  state.repaired = true;
  auto& missing = AceHotFixResManager::AbHotFixInfos;
  int marked = 0;
  for (const auto& damage : state.result.damaged) {
    const AbInfoRef& info = state.entries[damage.index];
    const AbInfoRef* now = AceHotFixResManager::AbPathInfos.find(info->name);
    if (now == nullptr || *now != info) {
      state.result.notRepaired.push_back(info->name);
      continue;
    }
    std::error_code error;
    if (damage.kind != BundleDamage::Kind::Missing && StillTheDamagedFile(damage)) {
      // The last directory's name of a shared file goes too, or a start would share it again.
      RemoveDamagedFile(damage.file,
                        {AceHotFixResManager::HotFixCurDir(), AceHotFixResManager::HotFixLastDir()},
                        error);
    }
    if (fs::exists(damage.file, error)) {
      state.result.notRepaired.push_back(info->name);
      continue;
    }
    if (std::find(missing.begin(), missing.end(), info) == missing.end()) missing.push_back(info);
    state.result.repaired.push_back(info->name);
    ++marked;
  }
  return marked;
}

}  // namespace QuillmereMain::AceHotFix
