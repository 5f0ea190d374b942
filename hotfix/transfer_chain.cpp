#include "hotfix/transfer_chain.h"

#include <algorithm>
#include <stdexcept>

namespace QuillmereMain::AceHotFix {

std::optional<std::size_t> FileQueue::Take() {
  std::size_t index = next_.load(std::memory_order_relaxed);
  while (index < files_.size()) {
    if (next_.compare_exchange_weak(index, index + 1, std::memory_order_relaxed)) return index;
  }
  return std::nullopt;
}

TransferChain::TransferChain(std::shared_ptr<FileQueue> queue, std::size_t first)
    : queue_(std::move(queue)), first_(first), file_(first), repeats_left_(RepeatsOf(first)) {}

std::int32_t TransferChain::RepeatsOf(std::size_t file) const {
  return std::max<std::int32_t>((*queue_)[file].repeats, 0);
}

std::shared_ptr<engine::WebRequest> TransferChain::FirstRequest() {
  const TransferFile& file = (*queue_)[first_];
  auto request = engine::WebRequest::Get(file.firstUrl);
  request->SetDestination(file.destination);
  request->ExpectContent(file.expected);
  // A partial file is kept only for a repeat that can continue it.
  request->KeepPartialOnFailure(RepeatsOf(first_) > 0);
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
    repeats_left_ = RepeatsOf(file_);
  }
  started_.push_back(Step{file_, repeat, repeats_left_});
  const TransferFile& file = (*queue_)[file_];
  // Each attempt keeps its partial file only when a repeat is left to continue it.
  return engine::WebFollowUp{.url = repeat ? file.repeatUrl : file.firstUrl,
                             .destination = file.destination,
                             .keepPartial = repeats_left_ > 0,
                             .repeat = repeat,
                             .expected = file.expected};
}

TransferChain::Step TransferChain::Adopt() {
  std::lock_guard lock(mutex_);
  if (started_.empty()) throw std::logic_error("the transfer chain started no step to adopt");
  Step step = started_.front();
  started_.pop_front();
  return step;
}

}  // namespace QuillmereMain::AceHotFix
