// A real HTTP server on 127.0.0.1 (an ephemeral port) inside the test process, for tests of
// transfers. It serves files from a folder and from memory, with an ETag, byte ranges
// (Range, If-Range) and 304 for an If-None-Match naming the current tag, and can be told to
// misbehave on a path: answer 404 or 500, drop the connection after some body bytes, stall with the
// connection open, drip the body slowly, or send a body without a length that never ends. Every
// request, and every body byte sent, is recorded so that tests can see what was asked for and
// what the server gave.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qmtest {

class HttpServer {
 public:
  enum class Fault { NotFound, ServerError, Drop, Stall, Drip, Endless };

  struct Behaviour {
    Fault fault = Fault::NotFound;
    // Drop and Stall: body bytes sent before the connection drops or goes quiet.
    std::size_t afterBytes = 0;
    // Drip: bytes per piece and the pause after each piece.
    std::size_t dripBytes = 1024;
    std::chrono::milliseconds dripPause{10};
    // Endless: the answer's status; its chunked body repeats the path's bytes (or zeros) until
    // the client hangs up. A 206 to a range request names the rest of the path's bytes from the
    // range's start as its Content-Range, as if the body were that rest.
    int endlessStatus = 200;
    // How many requests misbehave before the path is served normally again; -1 is every one.
    int times = -1;
  };

  struct Seen {
    std::string path;
    std::string range;    // the Range header, empty when absent
    std::string ifRange;  // the If-Range header, empty when absent
    std::string userAgent;
  };

  // `sendBufferBytes` fixes the kernel's send buffer of its connections (0: the system's, which
  // grows to megabytes), so that what the server counts as sent follows what the client reads.
  explicit HttpServer(int sendBufferBytes = 0);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // "http://127.0.0.1:PORT" without a trailing separator.
  const std::string& url() const { return url_; }
  int port() const { return port_; }

  // Serves GET /NAME from `root/NAME` (names that climb out of `root` get 404).
  void ServeFolder(std::filesystem::path root);
  // Serves GET `path` (starting with '/') with `body`, ahead of the folder.
  void Put(const std::string& path, std::vector<std::uint8_t> body);
  void Put(const std::string& path, const std::string& body);
  void Misbehave(const std::string& path, Behaviour behaviour);
  // Without validators the server sends no ETag and no Accept-Ranges and ignores Range.
  void SendValidators(bool send);
  // Lets every stalled answer end (its connection then drops).
  void ReleaseStalls();

  std::vector<Seen> requests() const;
  int RequestCount(const std::string& path) const;
  // Body bytes handed to the connection so far: in all, or for one path.
  std::uint64_t BodyBytesSent() const;
  std::uint64_t BodyBytesSent(const std::string& path) const;

 private:
  std::optional<std::vector<std::uint8_t>> Body(const std::string& path) const;

  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  std::string url_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::condition_variable stall_released_;
  bool stalls_released_ = false;
  std::filesystem::path root_;
  std::map<std::string, std::vector<std::uint8_t>> bodies_;
  std::map<std::string, Behaviour> faults_;
  bool send_validators_ = true;
  std::vector<Seen> seen_;
  std::map<std::string, std::uint64_t> sent_;
};

// The whole file as bytes (throws std::runtime_error when it cannot be read).
std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);
// Writes `bytes` to `path`, creating parent folders.
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Reproducible pseudo-random bytes.
std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed = 1);

}  // namespace qmtest
