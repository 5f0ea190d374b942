// The network driver on libcurl's multi interface: one multi handle per lane, an easy handle per
// request, and the process's web transport made of lanes over it (engine/transfer_lanes.h).
//
// This file is built as a module of its own (engine/web_transport_module.h), which the engine
// opens with the first request.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/network_driver.h"
#include "engine/receive_rate_limit.h"
#include "engine/transfer_lanes.h"
#include "engine/web_request_transport.h"
#include "engine/web_transport_module.h"

namespace engine {

namespace {

constexpr long kReceiveBufferBytes = 256 * 1024;
// A request under a receive bound reads pieces of about the bound's allowance, since a piece may
// overdraw it: one 256 KiB piece is half a second at 512 KB/s.
constexpr long kSmallestBoundedBufferBytes = 16 * 1024;
constexpr long kMaxRedirects = 32;
// Every request names the client and its version, so that a CDN's logs and rules can tell it.
constexpr const char* kUserAgent = "Quillmere/" QM_VERSION;
constexpr std::size_t kLanes = 4;

class CurlRequest final : public NetworkDriver::Request {
 public:
  CurlRequest(CURL* easy, NetworkReceiver& receiver) : easy(easy), receiver(receiver) {}

  long ResponseCode() const override {
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  CURL* easy;
  NetworkReceiver& receiver;
  curl_slist* headers = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<CurlRequest*>(user)->receiver.OnHeader({data, size * count});
  return size * count;
}

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  std::size_t taken = static_cast<CurlRequest*>(user)->receiver.OnBody(data, size * count);
  return taken == NetworkReceiver::kHoldBody ? CURL_WRITEFUNC_PAUSE : taken;
}

class CurlDriver final : public NetworkDriver {
 public:
  CurlDriver() : multi_(curl_multi_init()) {
    // Transfers to a host that offers HTTP/2 share its connection (and wait for it rather than
    // opening more); others queue for a connection within the host's bound.
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }

  std::unique_ptr<Request> Add(const WebTransfer& transfer, NetworkReceiver& receiver) override {
    auto request = std::make_unique<CurlRequest>(TakeEasy(), receiver);
    CURL* easy = request->easy;
    curl_easy_setopt(easy, CURLOPT_URL, transfer.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    // A server may redirect to another server, never to a local file, and what was asked over
    // https is never fetched in the clear.
    bool secure = transfer.url.rfind("https://", 0) == 0;
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
    curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    long buffer = kReceiveBufferBytes;
    if (std::uint64_t bound = transfer.rateLimit ? transfer.rateLimit->Get() : 0; bound > 0) {
      // Curl takes no new size while a request runs, so the bound at its start decides.
      buffer = std::clamp(static_cast<long>(bound / 20), kSmallestBoundedBufferBytes,
                          kReceiveBufferBytes);
    }
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, buffer);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, request->errorBuffer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, request.get());
    curl_easy_setopt(easy, CURLOPT_PRIVATE, request.get());
    if (transfer.idleTimeoutSeconds > 0) {
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, transfer.idleTimeoutSeconds);
    }
    if (transfer.lowSpeedSeconds > 0) {
      // Curl's low-speed limit is the rule itself: the average speed over the window.
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, transfer.minBytesPerSecond);
      curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, transfer.lowSpeedSeconds);
    }
    if (auto limit = transfer.BodyLimit()) {
      // A longer announced length is refused before any body byte arrives; the whole file's
      // bound also bounds the rest of it that a range request asks for.
      curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(*limit));
    }
    if (transfer.resumeOffset > 0) {
      auto range = std::to_string(transfer.resumeOffset) + "-";
      curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str());
      auto ifRange = "If-Range: " + transfer.resumeValidator;
      request->headers = curl_slist_append(request->headers, ifRange.c_str());
    }
    for (const auto& header : transfer.headers) {
      request->headers = curl_slist_append(request->headers, header.c_str());
    }
    if (request->headers != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, request->headers);
    // HTTP/2 where the server offers it over TLS; a transfer waits for a connection that may
    // multiplex it instead of opening one of its own.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Plain http never multiplexes here, and a wait there lasts until the busy connection ends.
    if (transfer.url.starts_with("https:")) curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    if (!transfer.certificateAuthorities.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, transfer.certificateAuthorities.c_str());
    }
    curl_multi_add_handle(multi_, easy);
    return request;
  }

  NetworkAnswer End(std::unique_ptr<Request> ended) override {
    auto& request = static_cast<CurlRequest&>(*ended);
    NetworkAnswer answer;
    answer.responseCode = request.ResponseCode();
    long version = 0;
    curl_easy_getinfo(request.easy, CURLINFO_HTTP_VERSION, &version);
    answer.multiplexed = version >= CURL_HTTP_VERSION_2_0;
    curl_multi_remove_handle(multi_, request.easy);
    curl_slist_free_all(request.headers);
    ReturnEasy(request.easy);
    return answer;
  }

  void Resume(Request& request) override {
    curl_easy_pause(static_cast<CurlRequest&>(request).easy, CURLPAUSE_CONT);
  }

  void SetHostBounds(std::size_t connections, std::size_t streams) override {
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(connections));
    curl_multi_setopt(multi_, CURLMOPT_MAX_CONCURRENT_STREAMS, static_cast<long>(streams));
  }

  void Perform(const std::function<void(NetworkReceiver&, NetworkOutcome)>& ended) override {
    int running = 0;
    curl_multi_perform(multi_, &running);
    int left = 0;
    for (CURLMsg* message = curl_multi_info_read(multi_, &left); message != nullptr;
         message = curl_multi_info_read(multi_, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      CurlRequest* request = nullptr;
      curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &request);
      if (request == nullptr) continue;
      CURLcode code = message->data.result;
      NetworkOutcome outcome;
      outcome.completed = code == CURLE_OK;
      outcome.tooLarge = code == CURLE_FILESIZE_EXCEEDED;
      if (!outcome.completed) {
        outcome.error =
            request->errorBuffer[0] != 0 ? request->errorBuffer : curl_easy_strerror(code);
      }
      ended(request->receiver, std::move(outcome));
    }
  }

  void Wait(std::chrono::milliseconds timeout) override {
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(timeout.count()), nullptr);
  }

  void Wake() override { curl_multi_wakeup(multi_); }

  void Close() override {
    closed_ = true;
    for (CURL* easy : idleEasy_) curl_easy_cleanup(easy);
    idleEasy_.clear();
  }

 private:
  // Making an easy handle costs more than a small file's request, so the driver keeps a few of
  // its finished ones, reset to their defaults; connections stay with the multi handle either way.
  CURL* TakeEasy() {
    if (idleEasy_.empty()) return curl_easy_init();
    CURL* easy = idleEasy_.back();
    idleEasy_.pop_back();
    return easy;
  }
  void ReturnEasy(CURL* easy) {
    if (closed_ || idleEasy_.size() >= kIdleEasyHandles) {
      curl_easy_cleanup(easy);
      return;
    }
    curl_easy_reset(easy);
    idleEasy_.push_back(easy);
  }

  static constexpr std::size_t kIdleEasyHandles = 8;
  // Never cleaned up: lanes live until the process ends.
  CURLM* multi_;
  bool closed_ = false;
  std::vector<CURL*> idleEasy_;
};

LaneTransport* the_transport = nullptr;

void StopTransport() {
  the_transport->Stop();
}

}  // namespace

}  // namespace engine

// Never deleted: requests held in class-wide state may still abort during exit, after the
// threads have been stopped by the exit handler.
extern "C" __attribute__((visibility("default"))) engine::WebTransport* quillmere_web_transport() {
  static_assert(std::is_same_v<decltype(&quillmere_web_transport), engine::WebTransportEntry>);
  static engine::LaneTransport* transport = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    engine::the_transport = new engine::LaneTransport(
        engine::kLanes, [] { return std::make_unique<engine::CurlDriver>(); });
    std::atexit(engine::StopTransport);
    return engine::the_transport;
  }();
  return transport;
}
