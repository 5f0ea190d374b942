#include "hotfix/transfer_chain.h"

#include <algorithm>
#include <stdexcept>

namespace QuillmereMain::AceHotFix::internal {

FileQueue::FileQueue(std::vector<TransferFile> files)
    : count_(files.size()),
      describe_([files = std::move(files)](std::size_t index) { return files[index]; }) {}

FileQueue::FileQueue(std::size_t count, Describer describe)
    : count_(count), describe_(std::move(describe)) {}

std::optional<std::size_t> FileQueue::Take() {
  std::size_t index = next_.load(std::memory_order_relaxed);
  while (index < count_) {
    if (next_.compare_exchange_weak(index, index + 1, std::memory_order_relaxed)) return index;
  }
  return std::nullopt;
}

TransferChain::TransferChain(std::shared_ptr<FileQueue> queue, std::size_t first)
    : queue_(std::move(queue)) {
  auto described = std::make_shared<const TransferFile>(queue_->Describe(first));
  turns_.push_back(Turn{first, described, RepeatsOf(*described), false});
}

std::int32_t TransferChain::RepeatsOf(const TransferFile& file) {
  return std::max<std::int32_t>(file.repeats, 0);
}

std::shared_ptr<engine::WebRequest> TransferChain::FirstRequest() {
  std::lock_guard lock(mutex_);
  const TransferFile& file = *turns_.front().described;
  auto request = engine::WebRequest::Get(file.firstUrl);
  request->SetDestination(file.destination);
  request->ExpectContent(file.expected);
  request->LimitBody(file.maxBytes);
  request->SetSourceMissing(file.firstMissing);
  // A partial file is kept only for a repeat that can continue it.
  request->KeepPartialOnFailure(RepeatsOf(file) > 0);
  request->KeepPartialAcrossStarts(file.keepAcrossStarts);
  std::weak_ptr<TransferChain> self = weak_from_this();
  request->ContinueWith(
      [self](engine::WebRequestResult finished) {
        auto chain = self.lock();
        return chain ? chain->Advance(finished) : std::nullopt;
      },
      [self](std::uint64_t step, engine::WebRequestResult failed) {
        auto chain = self.lock();
        return chain ? chain->Relapse(step, failed) : std::nullopt;
      });
  return request;
}

void TransferChain::ExpectFirst(engine::ContentExpectation expected, engine::WebRequest& first) {
  std::lock_guard lock(mutex_);
  if (first_turn_ != 0 || turns_.size() != 1) {
    throw std::logic_error("the transfer chain already moved on from its first file");
  }
  first.ExpectContent(expected);
  auto described = std::make_shared<TransferFile>(*turns_.front().described);
  described->expected = std::move(expected);
  turns_.front().described = std::move(described);
}

std::optional<engine::WebFollowUp> TransferChain::Advance(engine::WebRequestResult finished) {
  std::lock_guard lock(mutex_);
  return StepAfter(finished);
}

std::optional<engine::WebFollowUp> TransferChain::StepAfter(engine::WebRequestResult finished) {
  const Turn& last = turns_.back();
  bool failed = finished != engine::WebRequestResult::Success;
  // An attempt that a holder aborted on purpose is not repeated.
  bool repeat = failed && finished != engine::WebRequestResult::Aborted && last.repeatsLeft > 0;
  Turn next;
  if (repeat) {
    next = Turn{last.file, last.described, last.repeatsLeft - 1, true};
  } else if (!given_back_.empty()) {
    next = std::move(given_back_.front());
    given_back_.pop_front();
  } else {
    auto taken = queue_->Take();
    if (!taken) return std::nullopt;
    auto described = std::make_shared<const TransferFile>(queue_->Describe(*taken));
    next = Turn{*taken, described, RepeatsOf(*described), false};
  }
  turns_.push_back(next);
  started_.push_back(Step{next.file, next.repeat, next.repeatsLeft});
  const TransferFile& file = *next.described;
  // Each attempt keeps its partial file only when a repeat is left to continue it.
  return engine::WebFollowUp{.url = repeat ? file.repeatUrl : file.firstUrl,
                             .destination = file.destination,
                             .keepPartial = next.repeatsLeft > 0,
                             .keepAcrossStarts = file.keepAcrossStarts,
                             .repeat = repeat,
                             .expected = file.expected,
                             .maxBodyBytes = file.maxBytes,
                             .sourceMissing = !repeat && file.firstMissing};
}

std::optional<engine::WebFollowUp> TransferChain::Relapse(std::uint64_t step,
                                                          engine::WebRequestResult failed) {
  std::lock_guard lock(mutex_);
  if (step < first_turn_ || step - first_turn_ >= turns_.size()) return std::nullopt;
  const Turn& turn = turns_[step - first_turn_];
  bool repeat = failed != engine::WebRequestResult::Success &&
                failed != engine::WebRequestResult::Aborted && turn.repeatsLeft > 0;
  // Without a repeat the chain would have moved on to the same next file: what follows stands.
  if (!repeat) return std::nullopt;
  // The files of the steps after it are taken again after its turn, in their order; none of
  // those steps was adopted, since the failed one has not finished for the main thread.
  std::deque<Turn> taken;
  while (turns_.size() > step - first_turn_ + 1) {
    Turn later = std::move(turns_.back());
    turns_.pop_back();
    started_.pop_back();
    if (!later.repeat) taken.push_front(std::move(later));
  }
  given_back_.insert(given_back_.begin(), taken.begin(), taken.end());
  return StepAfter(failed);
}

TransferChain::Step TransferChain::Adopt() {
  std::lock_guard lock(mutex_);
  if (started_.empty()) throw std::logic_error("the transfer chain started no step to adopt");
  Step step = started_.front();
  started_.pop_front();
  ++adopted_;
  // A relapse concerns only steps that have not finished for the main thread: the adopted step
  // and later ones.
  while (first_turn_ < adopted_ && turns_.size() > 1) {
    turns_.pop_front();
    ++first_turn_;
  }
  return step;
}

}  // namespace QuillmereMain::AceHotFix::internal
