// A development server for a remote root: serves the files below one folder over HTTP GET on
// loopback, optionally throttled, on a background thread. Every file carries a strong ETag and
// its Last-Modified date; conditional requests (If-None-Match, If-Modified-Since) are answered
// 304 without a body, and byte ranges are honoured (under If-Range only while the file is
// unchanged) so that interrupted downloads can resume: one range is clamped to the file, several
// ranges or an invalid one get the whole file, and a range wholly past the end gets 416 with
// "Content-Range: bytes */LENGTH". Names that would leave the folder answer 404, paths with a NUL
// or another control byte 400. Each answered request can be reported as one log line.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace httplib {
class Server;
}

namespace qm::tools {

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

  // Binds 127.0.0.1 and starts serving; throws std::runtime_error when the port is taken.
  void Start();
  void Stop();
  // Blocks until Stop is called from another thread or a signal handler.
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
  int port_ = 0;
};

}  // namespace qm::tools
