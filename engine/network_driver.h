// NetworkDriver: the network library under one transfer lane (engine/transfer_lanes.h). The lane
// decides what to fetch, where the bytes go, when a file lands and in which order results are
// published; a driver only moves a request's bytes over the wire and says how the request ended.
//
// Each lane owns a driver of its own and calls it from the lane's thread only, except Wake, which
// any thread may call. A driver reports what it receives to the request's NetworkReceiver on the
// lane's thread, from inside Perform or Resume.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace engine {

struct WebTransfer;

// Where a driver hands a running request's answer, as it arrives.
class NetworkReceiver {
 public:
  virtual ~NetworkReceiver() = default;
  // One header line as received, its line end included; a status line starts a new answer.
  virtual void OnHeader(std::string_view line) = 0;
  // Body bytes; answers how many were taken, and fewer than given stops the request. kHoldBody
  // takes none and pauses the request: the driver keeps the bytes and hands them again after
  // Resume.
  static constexpr std::size_t kHoldBody = static_cast<std::size_t>(-1);
  virtual std::size_t OnBody(const char* data, std::size_t bytes) = 0;
};

// How a request ended, as far as the network knows it.
struct NetworkOutcome {
  // False when the request did not complete; `error` then says why.
  bool completed = true;
  // The announced length went past the request's body bound, which the driver was given.
  bool tooLarge = false;
  std::string error;
};

// What the answer to an ended request was.
struct NetworkAnswer {
  long responseCode = 0;
  // The answer came over a connection that multiplexes requests (HTTP/2 and later).
  bool multiplexed = false;
};

class NetworkDriver {
 public:
  // A driver's own state of one running request.
  class Request {
   public:
    virtual ~Request() = default;
    // The status code of the latest answer so far (0 before one).
    virtual long ResponseCode() const = 0;
  };

  virtual ~NetworkDriver() = default;

  // Starts fetching `transfer`'s URL as its request fields ask (range, headers, bounds, CA file),
  // reporting to `receiver`, which outlives it.
  virtual std::unique_ptr<Request> Add(const WebTransfer& transfer, NetworkReceiver& receiver) = 0;
  // Stops a request, finished or not, and answers what its answer was; the request is gone then.
  virtual NetworkAnswer End(std::unique_ptr<Request> request) = 0;
  // Goes on with a request whose receiver held its body (kHoldBody); the held bytes may be
  // handed to the receiver again from inside this call.
  virtual void Resume(Request& request) = 0;
  // The most connections per host, and requests per multiplexed connection.
  virtual void SetHostBounds(std::size_t connections, std::size_t streams) = 0;
  // Moves what bytes are ready without waiting, then hands each request that ended to `ended`
  // (which may End any request, that one included).
  virtual void Perform(const std::function<void(NetworkReceiver&, NetworkOutcome)>& ended) = 0;
  // Waits up to `timeout` for network activity or a Wake.
  virtual void Wait(std::chrono::milliseconds timeout) = 0;
  // Ends a Wait early; any thread.
  virtual void Wake() = 0;
  // The lane has stopped: later Ends free what they end, keeping nothing for reuse.
  virtual void Close() = 0;
};

// Makes the driver of a new lane.
using NetworkDriverFactory = std::function<std::unique_ptr<NetworkDriver>()>;

}  // namespace engine
