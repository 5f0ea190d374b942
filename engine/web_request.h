// Web requests: one GET transfer of an http(s):// or file:// location, driven by the player.
//
// A request is shared (std::shared_ptr): the transfer task, repeat logic and caller may all hold
// it. SendWebRequest hands it to the transfer back end, which does the network and disk work on
// its own thread; the main thread sees progress and completion only inside Player::Tick (the
// request machinery's frame pump), so a request's state never changes between two frames.
// The received-byte count, the outcome and the body stay readable after completion. The last
// holder's release aborts a running transfer; Abort does so while others still hold it.
//
// With a destination the body streams into a temporary file beside it (through the player's
// file back end), which is synced and renamed into place only after the transfer succeeded; a
// failed, aborted or broken transfer leaves nothing under the destination and no temporary file
// (unless kept for a resumed repeat, see KeepPartialOnFailure and ResumeFrom, or for a later
// start, see KeepPartialAcrossStarts). Without a destination the body is held in memory.
//
// A chain of requests (ContinueWith) moves on without waiting for a frame: the back end asks the
// chain's policy, on its own thread, what to start next the moment a step finishes there, and the
// main thread sees each step finish, in order, inside the frames that follow (next()). A stepped
// task awaits a request with `co_await request`, which resumes once the frame pump, the request's
// only poller, has seen it finish.
//
// A conditional request (SetRequestHeader with If-None-Match or If-Modified-Since) that the
// server answers 304 Not Modified succeeds with responseCode() 304, an empty body and its
// destination untouched. The validators of the final answer (entityTag, lastModified) stay
// readable after completion.
//
// A network transfer that receives nothing for the player's transferIdleTimeout, or whose
// average speed stays below its minTransferSpeed for minTransferSpeedWindow, fails as a
// ConnectionError. Everything here is main-thread only, except a chain's policy and a body
// check, which run on the back end's thread. TLS certificates and host names are always
// verified.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/content_digest.h"

namespace engine {

struct WebTransfer;
class WebTransport;

enum class WebRequestResult {
  InProgress,
  Success,
  // No answer: unreachable host, broken connection, missing local file, TLS failure.
  ConnectionError,
  // The server answered with an HTTP status of 400 or above.
  ProtocolError,
  // The body could not be stored (temporary file not writable, rename failed), or the file is not
  // the one expected (ExpectContent).
  DataProcessingError,
  // A holder aborted the transfer before it finished.
  Aborted,
};

const char* ToString(WebRequestResult result);

// Whether `path` names a temporary file a transfer writes beside its destination. A process
// killed during a transfer leaves it behind; nothing reads it as a finished file.
bool IsTransferTemporary(const std::filesystem::path& path);

// The file:// location of a local path (made absolute; characters outside the unreserved set
// and '/' are percent-encoded).
std::string FileUrl(const std::filesystem::path& path);

// The step a chain starts after one that finished.
struct WebFollowUp {
  std::string url;
  std::filesystem::path destination;
  // As KeepPartialOnFailure.
  bool keepPartial = false;
  // As KeepPartialAcrossStarts.
  bool keepAcrossStarts = false;
  // A repeat of the finished step: continues its kept partial file when it has the same
  // destination (as ResumeFrom), and an Abort of the finished step reaches it.
  bool repeat = false;
  // As ExpectContent.
  ContentExpectation expected;
  // As LimitBody.
  std::uint64_t maxBodyBytes = 0;
  // The caller already knows that the local file of a file:// `url` is not there (from one
  // listing of its folder): the step fails at once as a missing file does, without asking the
  // disk.
  bool sourceMissing = false;
};

// Decides a chain's next step from how the previous one ended (Aborted when a holder aborted it).
// Runs on the back end's thread, so it may touch only state it guards itself; nothing ends the
// chain.
using WebChainPolicy = std::function<std::optional<WebFollowUp>(WebRequestResult finished)>;

// Decides again for a step the chain already moved on from (its file arrived whole and checked)
// but whose sync or rename then failed: `step` is its place in the chain (the first request is
// 0), `failed` how it ended after all. A follow-up is the repeat that the failure calls for: the
// steps started after the failed one are dropped unseen and the chain goes on from the repeat.
// Nothing keeps them, and the failed step ends as a failure. Runs on the back end's thread, like
// the policy.
using WebChainRelapse =
    std::function<std::optional<WebFollowUp>(std::uint64_t step, WebRequestResult failed)>;

class WebRequest : public std::enable_shared_from_this<WebRequest> {
 public:
  // A GET request for `url`, not yet sent.
  static std::shared_ptr<WebRequest> Get(std::string url);

  explicit WebRequest(std::string url);
  ~WebRequest();
  WebRequest(const WebRequest&) = delete;
  WebRequest& operator=(const WebRequest&) = delete;

  // Streams the body into a temporary file beside `destination` instead of memory. Before send.
  void SetDestination(std::filesystem::path destination);
  // Keeps the temporary file of a failed attempt that broke after receiving bytes from a server
  // that named a validator and accepts ranges, so that a repeat can continue it. Before send.
  void KeepPartialOnFailure(bool keep);
  // For a network transfer whose expected size and SHA-256 are known (ExpectContent): writes the
  // body into the destination's kept partial (engine/kept_partial.h), which a failed, aborted or
  // killed transfer leaves for a later one, in this start or the next, to continue with a range
  // request guarded by the server's validator; and continues what an earlier transfer kept of
  // the same file. The whole file is still checked before it lands. Before send.
  void KeepPartialAcrossStarts(bool keep);
  // Checks a body with a destination before it lands: `check` runs on the transfer's thread
  // with the finished temporary file, and an exception from it fails the transfer
  // (DataProcessingError, the exception's text) and leaves nothing. Before send.
  void SetBodyCheck(std::function<void(const std::filesystem::path&)> check);
  // With a destination: the finished file must have this size and digest; one that has not
  // fails with DataProcessingError (an error naming the file, expected and received value),
  // is never renamed into place and leaves no temporary file. Before send.
  void ExpectContent(ContentExpectation expected);
  // Takes at most `maxBytes` of the body (in memory or in the destination's file): a longer one
  // is cut off there and fails with DataProcessingError, and nothing lands. An expected size
  // (ExpectContent) bounds the body the same way. 0 is no bound. Before send.
  void LimitBody(std::uint64_t maxBytes);
  // Continues `previous` (same destination, failed, partial kept): asks only for the remaining
  // bytes with Range and If-Range and appends to its temporary file, which this request takes
  // over. Does nothing when `previous` kept no partial file. Before send.
  void ResumeFrom(WebRequest& previous);

  // As WebFollowUp::sourceMissing. Before send.
  void SetSourceMissing(bool missing);

  // Makes this request the first step of a chain run by `policy`; every later step carries it on.
  // With `relapse`, the back end moves on once a step's file has arrived and been checked, and
  // syncs and renames it off the chain; it may also start later steps while a step still runs,
  // as if it will succeed, up to the player's requests in flight per host, and a step that fails
  // after all takes them back through `relapse`. Each step still finishes, in order, only once
  // its file and name are durable. Before send.
  void ContinueWith(WebChainPolicy policy, WebChainRelapse relapse = {});

  // Adds a request header ("If-None-Match", "\"tag\""); a name or value holding a line break
  // throws std::invalid_argument. Before send.
  void SetRequestHeader(const std::string& name, const std::string& value);

  // Starts the transfer; needs a running player and a request made with Get (shared). Sending
  // twice does nothing.
  void SendWebRequest();
  // Aborts a running transfer; it completes with Aborted in the next frame. Once done, aborts the
  // repeat of it that its chain started, if any, and otherwise does nothing.
  void Abort();

  const std::string& url() const;
  const std::filesystem::path& destination() const;
  bool IsDone() const { return done_; }
  WebRequestResult result() const { return result_; }
  bool isNetworkError() const {
    return result_ == WebRequestResult::ConnectionError || result_ == WebRequestResult::Aborted;
  }
  bool isHttpError() const { return result_ == WebRequestResult::ProtocolError; }
  bool succeeded() const { return result_ == WebRequestResult::Success; }
  // The HTTP status of the last answer (0 for file:// and when there was none).
  long responseCode() const { return response_code_; }
  // Why the transfer failed; empty on success.
  const std::string& error() const;
  // Body bytes received by this request so far (for a resumed repeat: the rest only).
  std::uint64_t downloadedBytes() const { return downloaded_bytes_; }
  // The body when no destination was given.
  const std::vector<std::uint8_t>& data() const { return data_; }
  std::string text() const { return std::string(data_.begin(), data_.end()); }
  // The ETag and Last-Modified values of the final answer, empty when it named none.
  const std::string& entityTag() const;
  const std::string& lastModified() const;
  // True when the server answered 304 Not Modified to a conditional request.
  bool notModified() const { return result_ == WebRequestResult::Success && response_code_ == 304; }
  // True when this request asked for the rest of an earlier partial file and got it.
  bool resumed() const { return resumed_; }
  // Bytes of the kept partial file after a failure (0 when none was kept).
  std::uint64_t partialBytes() const { return partial_bytes_; }

  // The chain's step started after this one finished (already sent; nothing while this one runs
  // and when the chain ended here). Holding a step holds the rest of the chain.
  const std::shared_ptr<WebRequest>& next() const { return next_; }

  // Called by the frame pump, a request's only poller: takes over the back end's progress and
  // completion, and that of the chain's later steps that finished as well. True once done.
  bool Poll();

 private:
  bool PollStep();
  void Adopt(const std::shared_ptr<WebTransfer>& successor);

  // Until sent; then the transfer's own copies answer url() and destination(), so that a chain's
  // later steps, which the back end made, are adopted without copying them.
  std::string url_;
  std::filesystem::path destination_;
  bool keep_partial_ = false;
  bool keep_across_starts_ = false;
  bool source_missing_ = false;
  std::function<void(const std::filesystem::path&)> body_check_;
  std::filesystem::path resume_part_;
  std::uint64_t resume_offset_ = 0;
  std::string resume_validator_;
  // The partial continued is the destination's kept partial (KeepPartialAcrossStarts).
  bool resume_across_starts_ = false;
  std::vector<std::string> request_headers_;

  ContentExpectation expected_;
  std::uint64_t max_body_bytes_ = 0;

  // Kept until this request goes, and then handed back to the back end to free: the outcome's
  // texts are read from it once done.
  std::shared_ptr<WebTransfer> transfer_;
  std::shared_ptr<const WebChainPolicy> policy_;
  std::shared_ptr<const WebChainRelapse> relapse_;
  std::shared_ptr<WebRequest> next_;
  // The back end the transfer was handed to (it outlives the player for late aborts).
  std::shared_ptr<WebTransport> transport_;
  bool sent_ = false;
  bool done_ = false;
  WebRequestResult result_ = WebRequestResult::InProgress;
  long response_code_ = 0;
  std::uint64_t downloaded_bytes_ = 0;
  std::vector<std::uint8_t> data_;
  bool resumed_ = false;
  // A kept partial file this request owns; removed when nobody continues it, unless its record
  // keeps it for a later start.
  std::filesystem::path partial_path_;
  bool partial_across_starts_ = false;
  std::uint64_t partial_bytes_ = 0;
  std::string partial_validator_;
};

}  // namespace engine
