#include "engine/web_request.h"

#include <unistd.h>
#include <atomic>
#include <cctype>
#include <stdexcept>
#include <system_error>

#include "engine/kept_partial.h"
#include "engine/player.h"
#include "engine/safe_write.h"
#include "engine/web_request_transport.h"

namespace engine {

namespace {

// What a text of the outcome reads before the request is done.
const std::string kNoText;

// The requests in flight of the current player. It lives inside the player's frame pump, so it
// goes away with the player and the next player's first request registers a fresh one.
class RequestPump {
 public:
  RequestPump() { current = this; }
  ~RequestPump() {
    // A pump destroyed after a newer one was made must not clear the pointer to the newer one.
    if (current == this) current = nullptr;
  }
  RequestPump(const RequestPump&) = delete;
  RequestPump& operator=(const RequestPump&) = delete;

  static RequestPump& ForCurrentPlayer() {
    if (current == nullptr) {
      auto pump = std::make_shared<RequestPump>();
      Player::Current().AddFramePump([pump] { pump->Run(); });
    }
    return *current;
  }

  // Weak entries let the last outside holder destroy a running request, which is what aborts its
  // transfer.
  void Add(const std::shared_ptr<WebRequest>& request) { active_.push_back(request); }

  void Run() {
    // Requests sent by completion handlers wait for the next frame.
    std::size_t count = active_.size();
    // Poll may adopt a chain's step and so call Add, which can reallocate the vector; an index and
    // a count taken beforehand survive that where iterators would not.
    for (std::size_t i = 0; i < count; ++i) {
      auto request = active_[i].lock();
      if (!request || request->Poll()) active_[i].reset();
    }
    std::erase_if(active_, [](const std::weak_ptr<WebRequest>& weak) { return weak.expired(); });
  }

 private:
  static inline RequestPump* current = nullptr;
  std::vector<std::weak_ptr<WebRequest>> active_;
};

void RemoveQuietly(const std::filesystem::path& path) {
  if (path.empty()) return;
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Marks `first` stopped and asks the back end to abort it, and so on along its successors: all of
// them when `stop` is Abandon (nobody is left to see them), the repeats only for Abort.
void StopChain(WebTransport& transport, std::shared_ptr<WebTransfer> first,
               WebTransfer::Stop stop) {
  for (auto transfer = std::move(first); transfer != nullptr;) {
    std::shared_ptr<WebTransfer> following;
    {
      std::lock_guard lock(transfer->linkMutex);
      // Abandon is final: a later Abort must not turn the mark back into one that still lets the
      // policy be asked.
      if (transfer->stop != WebTransfer::Stop::Abandon) transfer->stop = stop;
      // Read under the same lock as the mark: a successor linked earlier is followed here, and a
      // link attempted later sees the mark.
      following = transfer->successor;
    }
    transport.Abort(transfer);
    // For a step, its repeat and an ordinary step after that, Abort stops the first two, while
    // Abandon goes on to the third.
    bool reached =
        following != nullptr && (stop == WebTransfer::Stop::Abandon || following->repeat);
    transfer = reached ? std::move(following) : nullptr;
  }
}

}  // namespace

namespace {

// Names the temporary file of a transfer with a destination: the destination's kept partial,
// continuing what an earlier transfer kept of the same file, where the transfer may keep it
// across starts and holds, or can take, the claim on it; else a fresh one.
void NamePartial(WebTransfer& transfer, bool acrossStarts) {
  if (acrossStarts && MayKeepPartial(transfer.url, transfer.expected)) {
    if (!transfer.partialClaim) transfer.partialClaim = ClaimKeptPartial(transfer.destination);
  } else {
    transfer.partialClaim.reset();
  }
  if (!transfer.partialClaim) {
    transfer.partPath = TemporaryPathBeside(transfer.destination);
    return;
  }
  transfer.keepAcrossStarts = true;
  transfer.partPath = KeptPartialPath(transfer.destination);
  auto kept = ContinuableKeptPartial(transfer.destination, transfer.url, transfer.expected,
                                     *transfer.files);
  if (kept) {
    transfer.resumeOffset = kept->bytes;
    transfer.resumeValidator = kept->validator;
  }
}

// The transfer of `step`, the chain's step after `finished` (under its link mutex), linked as its
// successor. `finished` may still be running when the chain goes ahead of it.
std::shared_ptr<WebTransfer> LinkStep(WebTransfer& finished, WebFollowUp step,
                                      bool stillRunning = false) {
  auto next = std::make_shared<WebTransfer>();
  next->url = std::move(step.url);
  next->destination = std::move(step.destination);
  next->keepPartial = step.keepPartial;
  next->sourceMissing = step.sourceMissing;
  next->expected = std::move(step.expected);
  next->maxBodyBytes = step.maxBodyBytes;
  next->files = finished.files;
  next->policy = finished.policy;
  next->relapse = finished.relapse;
  next->step = finished.step + 1;
  next->repeat = step.repeat;
  next->lane = finished.lane;
  next->idleTimeoutSeconds = finished.idleTimeoutSeconds;
  next->minBytesPerSecond = finished.minBytesPerSecond;
  next->lowSpeedSeconds = finished.lowSpeedSeconds;
  next->streamsPerHost = finished.streamsPerHost;
  next->connectionsPerHost = finished.connectionsPerHost;
  next->certificateAuthorities = finished.certificateAuthorities;
  next->rateLimit = finished.rateLimit;
  // A repeat into the same file is held to the same check.
  if (next->destination == finished.destination) next->bodyCheck = finished.bodyCheck;
  if (!next->destination.empty()) {
    bool sameFile = finished.destination == next->destination;
    // A finished step is done with its file: a step into the same one takes over its claim.
    if (sameFile && !stillRunning) next->partialClaim = std::exchange(finished.partialClaim, {});
    if (step.repeat && finished.partialKept && sameFile) {
      next->partPath = finished.partPath;
      next->resumeOffset = finished.partialBytes;
      next->resumeValidator = finished.validator;
      next->keepAcrossStarts = finished.keepAcrossStarts;
      finished.partialHandedOn = true;
    } else {
      NamePartial(*next, step.keepAcrossStarts);
    }
  }
  finished.successor = next;
  return next;
}

}  // namespace

std::shared_ptr<WebTransfer> FollowUpOf(WebTransfer& finished) {
  if (!finished.policy) return nullptr;
  std::lock_guard lock(finished.linkMutex);
  if (finished.stop == WebTransfer::Stop::Abandon) return nullptr;
  // An abort replaces even a successful result, so the policy hears Aborted and can end the chain.
  // It runs with linkMutex held, so StopChain waits until a successor is linked or refused.
  auto outcome =
      finished.stop == WebTransfer::Stop::Abort ? WebRequestResult::Aborted : finished.result;
  auto step = (*finished.policy)(outcome);
  if (!step) return nullptr;
  return LinkStep(finished, std::move(*step));
}

std::shared_ptr<WebTransfer> AheadOf(WebTransfer& running) {
  if (!running.policy || !running.relapse) return nullptr;
  std::lock_guard lock(running.linkMutex);
  if (running.stop != WebTransfer::Stop::No || running.successor) return nullptr;
  auto step = (*running.policy)(WebRequestResult::Success);
  if (!step) return nullptr;
  return LinkStep(running, std::move(*step), true);
}

std::shared_ptr<WebTransfer> RelapseOf(WebTransfer& failed, std::shared_ptr<WebTransfer>& dropped) {
  if (!failed.relapse) return nullptr;
  std::lock_guard lock(failed.linkMutex);
  if (failed.stop == WebTransfer::Stop::Abandon) return nullptr;
  auto outcome =
      failed.stop == WebTransfer::Stop::Abort ? WebRequestResult::Aborted : failed.result;
  auto step = (*failed.relapse)(failed.step, outcome);
  if (!step) return nullptr;
  // The displaced successor goes out to the caller before LinkStep overwrites the link. When
  // relapse returns nothing, the earlier successor stays in place.
  dropped = std::move(failed.successor);
  return LinkStep(failed, std::move(*step));
}

const char* ToString(WebRequestResult result) {
  switch (result) {
    case WebRequestResult::InProgress:
      return "in progress";
    case WebRequestResult::Success:
      return "success";
    case WebRequestResult::ConnectionError:
      return "connection error";
    case WebRequestResult::ProtocolError:
      return "protocol error";
    case WebRequestResult::DataProcessingError:
      return "data processing error";
    case WebRequestResult::Aborted:
      return "aborted";
  }
  return "unknown";
}

bool IsTransferTemporary(const std::filesystem::path& path) {
  return IsSafeWriteTemporary(path);
}

std::string FileUrl(const std::filesystem::path& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string text = std::filesystem::absolute(path).lexically_normal().string();
  std::string url = "file://";
  // Unsigned bytes keep values above 127 from turning negative, which std::isalnum does not accept
  // and which would index outside hex. A space, 0x20, becomes %20 from hex[2] and hex[0].
  for (unsigned char c : text) {
    bool plain = std::isalnum(c) != 0 || c == '/' || c == '-' || c == '.' || c == '_' || c == '~';
    if (plain) {
      url.push_back(static_cast<char>(c));
    } else {
      url.push_back('%');
      url.push_back(hex[c >> 4]);
      url.push_back(hex[c & 15]);
    }
  }
  return url;
}

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
  return std::make_shared<WebRequest>(std::move(url));
}

WebRequest::WebRequest(std::string url) : url_(std::move(url)) {}

WebRequest::~WebRequest() {
  if (transfer_ && !done_) StopChain(*transport_, transfer_, WebTransfer::Stop::Abandon);
  if (!partial_across_starts_) RemoveQuietly(partial_path_);
  if (transfer_) transport_->Release(std::move(transfer_));
}

const std::string& WebRequest::url() const {
  return transfer_ ? transfer_->url : url_;
}

const std::filesystem::path& WebRequest::destination() const {
  return transfer_ ? transfer_->destination : destination_;
}

const std::string& WebRequest::error() const {
  return done_ ? transfer_->error : kNoText;
}

const std::string& WebRequest::entityTag() const {
  return done_ ? transfer_->entityTag : kNoText;
}

const std::string& WebRequest::lastModified() const {
  return done_ ? transfer_->lastModified : kNoText;
}

void WebRequest::SetDestination(std::filesystem::path destination) {
  // SendWebRequest has moved the settings out by then, so a late change would be lost silently;
  // the other setters refuse it for the same reason.
  if (sent_) throw std::logic_error("the web request was already sent");
  destination_ = std::move(destination);
}

void WebRequest::ExpectContent(ContentExpectation expected) {
  if (sent_) throw std::logic_error("the web request was already sent");
  expected_ = std::move(expected);
}

void WebRequest::LimitBody(std::uint64_t maxBytes) {
  if (sent_) throw std::logic_error("the web request was already sent");
  max_body_bytes_ = maxBytes;
}

void WebRequest::KeepPartialOnFailure(bool keep) {
  if (sent_) throw std::logic_error("the web request was already sent");
  keep_partial_ = keep;
}

void WebRequest::KeepPartialAcrossStarts(bool keep) {
  if (sent_) throw std::logic_error("the web request was already sent");
  keep_across_starts_ = keep;
}

void WebRequest::SetSourceMissing(bool missing) {
  if (sent_) throw std::logic_error("the web request was already sent");
  source_missing_ = missing;
}

void WebRequest::SetBodyCheck(std::function<void(const std::filesystem::path&)> check) {
  if (sent_) throw std::logic_error("the web request was already sent");
  body_check_ = std::move(check);
}

void WebRequest::ResumeFrom(WebRequest& previous) {
  if (sent_) throw std::logic_error("the web request was already sent");
  if (previous.partial_path_.empty() || previous.destination() != destination_) return;
  RemoveQuietly(resume_part_);
  resume_part_ = std::exchange(previous.partial_path_, {});
  resume_offset_ = previous.partial_bytes_;
  resume_validator_ = previous.partial_validator_;
  resume_across_starts_ = previous.partial_across_starts_;
}

void WebRequest::ContinueWith(WebChainPolicy policy, WebChainRelapse relapse) {
  if (sent_) throw std::logic_error("the web request was already sent");
  policy_ = std::make_shared<const WebChainPolicy>(std::move(policy));
  if (relapse) relapse_ = std::make_shared<const WebChainRelapse>(std::move(relapse));
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
  if (sent_) throw std::logic_error("the web request was already sent");
  auto breaks = [](const std::string& text) {
    return text.find_first_of("\r\n") != std::string::npos;
  };
  // The value "a\r\nB: c" would end its line and add a second header. A colon is refused in the
  // name alone, because it ends the name.
  if (name.empty() || breaks(name) || breaks(value) || name.find(':') != std::string::npos) {
    throw std::invalid_argument("not a request header: \"" + name + "\"");
  }
  request_headers_.push_back(name + ": " + value);
}

void WebRequest::SendWebRequest() {
  if (sent_) return;
  auto self = weak_from_this().lock();
  if (!self) throw std::logic_error("a web request must be made with WebRequest::Get");
  auto& pump = RequestPump::ForCurrentPlayer();
  sent_ = true;
  transfer_ = std::make_shared<WebTransfer>();
  transfer_->url = std::exchange(url_, {});
  transfer_->destination = std::exchange(destination_, {});
  transfer_->keepPartial = keep_partial_;
  transfer_->sourceMissing = source_missing_;
  transfer_->policy = std::move(policy_);
  transfer_->relapse = std::move(relapse_);
  transfer_->headers = std::move(request_headers_);
  transfer_->bodyCheck = std::move(body_check_);
  const PlayerSettings& settings = Player::Current().settings();
  transfer_->idleTimeoutSeconds = static_cast<long>(settings.transferIdleTimeout.count());
  transfer_->minBytesPerSecond = static_cast<long>(settings.minTransferSpeed);
  transfer_->lowSpeedSeconds = static_cast<long>(settings.minTransferSpeedWindow.count());
  transfer_->expected = std::move(expected_);
  transfer_->maxBodyBytes = max_body_bytes_;
  transfer_->files = settings.files;
  transfer_->streamsPerHost = settings.transferStreamsPerHost;
  transfer_->connectionsPerHost = settings.transferConnectionsPerHost;
  transfer_->certificateAuthorities = settings.transferCertificateAuthorities;
  transfer_->rateLimit = settings.receiveRateLimit;
  transport_ = settings.transport ? settings.transport : DefaultWebTransportRef();
  if (!transfer_->destination.empty()) {
    if (resume_across_starts_ && !resume_part_.empty()) {
      transfer_->partialClaim = ClaimKeptPartial(transfer_->destination);
      // Another transfer of this start took the kept partial over meanwhile and writes it.
      if (!transfer_->partialClaim) resume_part_.clear();
      transfer_->keepAcrossStarts = transfer_->partialClaim != nullptr;
    }
    if (!resume_part_.empty()) {
      transfer_->partPath = std::exchange(resume_part_, {});
      transfer_->resumeOffset = resume_offset_;
      transfer_->resumeValidator = resume_validator_;
    } else {
      NamePartial(*transfer_, keep_across_starts_);
    }
  }
  // Registered before the back end starts so that the first frame after a quick transfer sees it.
  pump.Add(self);
  transport_->Start(transfer_);
}

void WebRequest::Abort() {
  if (!done_) {
    if (transfer_) StopChain(*transport_, transfer_, WebTransfer::Stop::Abort);
    return;
  }
  if (next_ && next_->transfer_->repeat) next_->Abort();
}

bool WebRequest::Poll() {
  if (done_) return true;
  if (!PollStep()) return false;
  // The chain's later steps that finished by now are seen in this frame as well, in order.
  for (WebRequest* step = next_.get(); step != nullptr && step->PollStep();) {
    // PollStep has set next_ before reporting done, so the walk reaches a freshly adopted
    // successor; it ends at the first unfinished step.
    step = step->next_.get();
  }
  return true;
}

// A step the back end started is already sent: all it needs is its transfer, whose request
// fields answer its accessors.
void WebRequest::Adopt(const std::shared_ptr<WebTransfer>& successor) {
  auto step = std::make_shared<WebRequest>(std::string());
  step->transport_ = transport_;
  step->transfer_ = successor;
  step->sent_ = true;
  RequestPump::ForCurrentPlayer().Add(step);
  next_ = std::move(step);
}

bool WebRequest::PollStep() {
  if (done_) return true;
  if (!transfer_) return false;
  downloaded_bytes_ = transfer_->received.load(std::memory_order_relaxed);
  if (!transfer_->done.load(std::memory_order_acquire)) return false;
  downloaded_bytes_ = transfer_->received.load(std::memory_order_relaxed);
  result_ = transfer_->result;
  response_code_ = transfer_->responseCode;
  data_ = std::move(transfer_->body);
  resumed_ = transfer_->resumed;
  if (transfer_->partialKept) {
    if (!transfer_->partialHandedOn) {
      partial_path_ = transfer_->partPath;
      partial_across_starts_ = transfer_->keepAcrossStarts;
    }
    partial_bytes_ = transfer_->partialBytes;
    partial_validator_ = transfer_->validator;
  }
  // The back end is done with the transfer's file: its claim goes now, not when the back end frees
  // the transfer, so that the next transfer of the file in this start may take it (and continue
  // a partial kept across starts from its record).
  transfer_->partialClaim.reset();
  std::shared_ptr<WebTransfer> successor;
  {
    std::lock_guard lock(transfer_->linkMutex);
    successor = transfer_->successor;
  }
  if (successor) Adopt(successor);
  done_ = true;
  return true;
}

}  // namespace engine
