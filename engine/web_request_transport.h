// The seam between web requests and the back end that moves their bytes.
//
// A WebTransfer is shared between the main thread (which fills its request fields before Start
// and reads the rest once `done` is set) and the back end's thread (which writes the progress
// and outcome). `received` and `done` are the only fields read while the transfer runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
  // Which of the back end's transfer threads owns the transfer; set by the back end at Start.
  std::size_t lane = 0;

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
};

class WebTransport {
 public:
  virtual ~WebTransport() = default;
  virtual void Start(const std::shared_ptr<WebTransfer>& transfer) = 0;
  // Asks the back end to stop the transfer; it then completes with Aborted.
  virtual void Abort(const std::shared_ptr<WebTransfer>& transfer) = 0;
};

// The process's transfer back end (libcurl's multi interface on a thread of its own).
WebTransport& DefaultWebTransport();

}  // namespace engine
