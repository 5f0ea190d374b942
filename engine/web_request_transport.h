// The seam between web requests and the back end that moves their bytes.
//
// A back end writes a body for a destination through a SafeFileWriter over the transfer's file
// back end (engine/safe_write.h), checks it against `expected` and only then commits it. It may
// defer the directory sync of a chain's files, but publishes the result that ends a chain only
// after SyncRenamedDirectories, so a caller never reports or builds on a name that a power loss
// could still take back.
//
// A chain with a relapse (WebRequest::ContinueWith) may instead start its next step as soon as a
// file has arrived and been checked, and sync and rename the file off the chain, several at once;
// its steps' results are still published in the chain's order, each only once the step's file and
// name are durable. A landing that fails later fails its step and asks RelapseOf for the repeat.
//
// Such a chain may also go ahead of its running step: AheadOf starts the step that the chain would
// take after the running one succeeded, up to the player's requests in flight per host, so that
// a chain of small files does not wait a round trip for each. When the running step then fails,
// RelapseOf decides again as for a failed landing, and a repeat takes back the steps after it.
//
// A WebTransfer is shared between the main thread (which fills its request fields before Start,
// may read them at any time, and reads the rest once `done` is set) and the back end's thread
// (which writes the progress and outcome). `received` and `done` are the only fields read while
// the transfer runs, besides the request fields, which nobody writes after Start, and the chain
// links, which their own mutex guards.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "engine/content_digest.h"
#include "engine/file_backend.h"
#include "engine/receive_rate_limit.h"
#include "engine/web_request.h"

namespace engine {

struct WebTransfer {
  // Request, fixed before Start.
  std::string url;
  std::filesystem::path destination;  // empty: body in memory
  std::filesystem::path partPath;     // the temporary file beside the destination
  std::uint64_t resumeOffset = 0;     // > 0: ask for the rest of partPath
  std::string resumeValidator;
  bool keepPartial = false;
  // partPath is the destination's kept partial (engine/kept_partial.h): a failed or aborted
  // transfer leaves it, with its record, for a later start; `partialClaim` holds it meanwhile.
  bool keepAcrossStarts = false;
  std::shared_ptr<void> partialClaim;
  // As WebFollowUp::sourceMissing.
  bool sourceMissing = false;
  // Extra request header lines ("Name: value").
  std::vector<std::string> headers;
  // A network transfer with no body byte for this many seconds fails; 0 is no bound.
  long idleTimeoutSeconds = 0;
  // A network transfer slower on average than minBytesPerSecond for lowSpeedSeconds fails as a
  // connection error; 0 seconds is no bound.
  long minBytesPerSecond = 0;
  long lowSpeedSeconds = 0;
  // The most body bytes taken (0: no bound besides expected.size, which bounds it as well); a
  // larger body is cut off there and fails as DataProcessingError.
  std::uint64_t maxBodyBytes = 0;
  // As the player's settings of the same names.
  std::size_t streamsPerHost = 32;
  std::size_t connectionsPerHost = 16;
  std::filesystem::path certificateAuthorities;
  std::shared_ptr<ReceiveRateLimit> rateLimit;
  // Run on the back end's thread with the finished temporary file before it is renamed into
  // place; what it throws fails the transfer as DataProcessingError with the exception's text.
  std::function<void(const std::filesystem::path&)> bodyCheck;
  // What the finished file must be; a mismatch fails the transfer and nothing lands.
  ContentExpectation expected;
  // Writes the destination's temporary file and renames it into place.
  std::shared_ptr<FileBackend> files;
  // Which of the back end's transfer threads owns the transfer; set by the back end at Start.
  std::size_t lane = 0;
  // The chain this transfer is a step of (nothing for a lone request), and whether it repeats
  // the step before it.
  std::shared_ptr<const WebChainPolicy> policy;
  std::shared_ptr<const WebChainRelapse> relapse;
  // The step's place in its chain (the first request is 0).
  std::uint64_t step = 0;
  bool repeat = false;
  // Dropped by a relapse of an earlier step: finished unseen, never published. Back end only.
  bool dropped = false;
  // Its successor was started by AheadOf while it ran. Back end only.
  bool ahead = false;

  // Chain links, under `linkMutex`: what the main thread asked, and the step started after this
  // one (set by the back end before `done`).
  enum class Stop { No, Abort, Abandon };
  std::mutex linkMutex;
  Stop stop = Stop::No;
  std::shared_ptr<WebTransfer> successor;

  // Progress, written by the back end.
  std::atomic<std::uint64_t> received{0};
  std::atomic<bool> done{false};

  // Outcome, written by the back end before `done` (release) and read after it (acquire).
  WebRequestResult result = WebRequestResult::InProgress;
  long responseCode = 0;
  std::string error;
  std::vector<std::uint8_t> body;
  bool resumed = false;
  bool partialKept = false;
  std::uint64_t partialBytes = 0;
  std::string validator;
  // The kept partial file went to the chain's repeat, which owns it now.
  bool partialHandedOn = false;
  // The final answer's ETag and Last-Modified values.
  std::string entityTag;
  std::string lastModified;

  // The most body bytes this transfer takes: the smaller of the expected size and maxBodyBytes;
  // nothing when neither bounds it.
  std::optional<std::uint64_t> BodyLimit() const {
    std::optional<std::uint64_t> limit = expected.size;
    if (maxBodyBytes > 0 && (!limit || *limit > maxBodyBytes)) limit = maxBodyBytes;
    return limit;
  }
};

// A back end calls this on its own thread once `finished`'s outcome is written and before its
// `done` is set: answers the chain's next step (linked as `finished`'s successor, on the same
// lane) for the back end to start, or nothing. Hands a kept partial file on to a repeat.
std::shared_ptr<WebTransfer> FollowUpOf(WebTransfer& finished);
// The same for a step still running, as if it will succeed: answers the step the chain takes
// after it, linked as its successor, or nothing when the chain would end there or was stopped.
// The back end then decides again through RelapseOf should `running` fail after all.
std::shared_ptr<WebTransfer> AheadOf(WebTransfer& running);
// The same for a step whose landing failed after the chain had moved on (its result already says
// so): answers the repeat that its chain's relapse decides on, linked in place of the step's
// successor, which goes to `dropped` with the steps after it; or nothing, when the later steps
// stand.
std::shared_ptr<WebTransfer> RelapseOf(WebTransfer& failed, std::shared_ptr<WebTransfer>& dropped);

class WebTransport {
 public:
  virtual ~WebTransport() = default;
  virtual void Start(const std::shared_ptr<WebTransfer>& transfer) = 0;
  // Asks the back end to stop the transfer; it then completes with Aborted.
  virtual void Abort(const std::shared_ptr<WebTransfer>& transfer) = 0;
  // Takes a request's hold on its transfer when the request goes. A back end that made most of
  // a transfer's memory on its own threads frees it there, so that the main thread does not pay
  // for it per file; this one lets it go at once.
  virtual void Release(std::shared_ptr<WebTransfer> transfer) { transfer.reset(); }
};

// The process's transfer back end (libcurl's multi interface on threads of its own), from the
// module beside the engine library, opened on the first call; never deleted. Without a module
// that loads, every transfer fails as a connection error that says why (see LoadWebTransport),
// and the reason is logged once as an error.
WebTransport& DefaultWebTransport();
std::shared_ptr<WebTransport> DefaultWebTransportRef();

// The file name of the libcurl back end's module, which matches this engine's version.
const char* WebTransportModuleName();
// The transport of the back-end module in `directory`, or, when it does not load, one whose
// every transfer, a chain's later steps included, fails at once as a ConnectionError whose text
// names the module and the loader's reason. Either way the reason is also in `whyNot` if given.
std::shared_ptr<WebTransport> LoadWebTransport(const std::filesystem::path& directory,
                                               std::string* whyNot = nullptr);

}  // namespace engine
