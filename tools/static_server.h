// A development server for a remote root: serves the files below one folder over HTTP GET on
// loopback, optionally throttled, on a background thread. Every file carries a strong ETag and
// its Last-Modified date; conditional requests (If-None-Match, If-Modified-Since) are answered
// 304 without a body, and byte ranges are honoured (under If-Range only while the file is
// unchanged) so that interrupted downloads can resume: one range is clamped to the file, several
// ranges or an invalid one get the whole file, and a range wholly past the end gets 416 with
// "Content-Range: bytes */LENGTH". Names that would leave the folder answer 404, paths with a NUL
// or another control byte 400. Each answered request can be reported as one log line.
//
// The port is this server's alone (no other socket may share it), and a connection that sends
// nothing for a few seconds is closed; a pool of many threads serves the connections, so idle or
// stalled clients do not hold up the others. Stop and Wait may be called from any threads, at
// once; the listening thread is joined once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace qm::tools {

// Another socket listens on the port asked for.
class PortInUseError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class StaticServer {
 public:
  struct Options {
    std::filesystem::path root;
    int port = 0;                     // 0 picks a free port
    std::int64_t bytesPerSecond = 0;  // 0 means no throttle
    // Gets "GET /path 206 6 bytes range bytes=4-" per answered request, on the server's threads
    // (one call at a time); empty: no log.
    std::function<void(const std::string&)> log;
  };
  explicit StaticServer(Options options);
  ~StaticServer();
  StaticServer(const StaticServer&) = delete;
  StaticServer& operator=(const StaticServer&) = delete;

  // Binds 127.0.0.1 and starts serving; throws PortInUseError when the port is taken, and
  // CommandError when it cannot listen for another reason.
  void Start();
  // Ends the listening loop and returns once it has ended.
  void Stop();
  // Blocks until Stop is called from another thread.
  void Wait();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  // Set once the listening loop has returned; Stop waits for the loop to run or end, since a
  // stop before it runs would be lost and the loop would never end.
  std::atomic<bool> listenEnded_{false};
  std::atomic<bool> started_{false};
  std::mutex mutex_;
  std::condition_variable ended_;
  std::once_flag joined_;
  int port_ = 0;

  void JoinOnce();
};

}  // namespace qm::tools
