#include "hotfix/transfer_chain.h"

#include <algorithm>
#include <stdexcept>

namespace QuillmereMain::AceHotFix {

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
    : queue_(std::move(queue)),
      file_(first),
      current_(queue_->Describe(first)),
      repeats_left_(RepeatsOf(current_)) {}

std::int32_t TransferChain::RepeatsOf(const TransferFile& file) {
  return std::max<std::int32_t>(file.repeats, 0);
}

std::shared_ptr<engine::WebRequest> TransferChain::FirstRequest() {
  std::lock_guard lock(mutex_);
  const TransferFile& file = current_;
  auto request = engine::WebRequest::Get(file.firstUrl);
  request->SetDestination(file.destination);
  request->ExpectContent(file.expected);
  request->SetSourceMissing(file.firstMissing);
  // A partial file is kept only for a repeat that can continue it.
  request->KeepPartialOnFailure(RepeatsOf(file) > 0);
  std::weak_ptr<TransferChain> self = weak_from_this();
  request->ContinueWith([self](engine::WebRequestResult finished) {
    auto chain = self.lock();
    return chain ? chain->Advance(finished) : std::nullopt;
  });
  return request;
}

std::optional<engine::WebFollowUp> TransferChain::Advance(engine::WebRequestResult finished) {
  std::lock_guard lock(mutex_);
  bool failed = finished != engine::WebRequestResult::Success;
  // An attempt that a holder aborted on purpose is not repeated.
  bool repeat = failed && finished != engine::WebRequestResult::Aborted && repeats_left_ > 0;
  if (repeat) {
    --repeats_left_;
  } else {
    auto taken = queue_->Take();
    if (!taken) return std::nullopt;
    file_ = *taken;
    current_ = queue_->Describe(file_);
    repeats_left_ = RepeatsOf(current_);
  }
  started_.push_back(Step{file_, repeat, repeats_left_});
  const TransferFile& file = current_;
  // Each attempt keeps its partial file only when a repeat is left to continue it.
  return engine::WebFollowUp{.url = repeat ? file.repeatUrl : file.firstUrl,
                             .destination = file.destination,
                             .keepPartial = repeats_left_ > 0,
                             .repeat = repeat,
                             .expected = file.expected,
                             .sourceMissing = !repeat && file.firstMissing};
}

TransferChain::Step TransferChain::Adopt() {
  std::lock_guard lock(mutex_);
  if (started_.empty()) throw std::logic_error("the transfer chain started no step to adopt");
  Step step = started_.front();
  started_.pop_front();
  return step;
}

}  // namespace QuillmereMain::AceHotFix
