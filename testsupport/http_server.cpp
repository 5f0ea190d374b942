#include "testsupport/http_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>
#include <stdexcept>

namespace qmtest {

namespace {

// Upper bound for one write, which also sets how often the producer gets to check its fault again.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Built from the content's hash and length, so replacing a body changes its tag while putting the
// same bytes again does not. std::hash promises equal results only within one run of the program.
std::string EntityTag(const std::vector<std::uint8_t>& body) {
  std::string_view view(reinterpret_cast<const char*>(body.data()), body.size());
  return "\"" + std::to_string(std::hash<std::string_view>{}(view)) + "-" +
         std::to_string(body.size()) + "\"";
}

// The first byte asked for by a "bytes=N-" range, or nothing for any other form.
std::optional<std::size_t> RangeStart(const std::string& range) {
  const std::string prefix = "bytes=";
  if (range.rfind(prefix, 0) != 0) return std::nullopt;
  auto dash = range.find('-', prefix.size());
  // The dash must be the last character: "bytes=100-" gives 100, while "bytes=0-99" and "bytes=-5"
  // are turned down. A lone "bytes=-" passes here and fails in the number parsing below.
  if (dash == std::string::npos || dash + 1 != range.size()) return std::nullopt;
  try {
    return static_cast<std::size_t>(std::stoull(range.substr(prefix.size(), dash)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

HttpServer::HttpServer(int sendBufferBytes) : server_(std::make_unique<httplib::Server>()) {
  if (sendBufferBytes > 0) {
    // Accepted connections take the listening socket's buffer size.
    server_->set_socket_options([sendBufferBytes](socket_t socket) {
      httplib::default_socket_options(socket);
      ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sendBufferBytes, sizeof sendBufferBytes);
    });
  }
  server_->Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
    Seen seen{request.path, request.get_header_value("Range"), request.get_header_value("If-Range"),
              request.get_header_value("User-Agent")};
    std::optional<Behaviour> behaviour;
    bool validators = true;
    {
      std::lock_guard lock(mutex_);
      seen_.push_back(seen);
      validators = send_validators_;
      auto found = faults_.find(request.path);
      if (found != faults_.end() && found->second.times != 0) {
        behaviour = found->second;
        if (found->second.times > 0) --found->second.times;
      }
    }
    if (behaviour && behaviour->fault == Fault::NotFound) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    if (behaviour && behaviour->fault == Fault::ServerError) {
      response.status = 500;
      response.set_content("server error", "text/plain");
      return;
    }
    auto body = Body(request.path);
    if (behaviour && behaviour->fault == Fault::Endless) {
      auto piece = std::make_shared<std::vector<std::uint8_t>>(
          body && !body->empty() ? *body : std::vector<std::uint8_t>(kPieceBytes));
      response.status = behaviour->endlessStatus;
      auto start = RangeStart(seen.range);
      if (response.status == 206 && start && body && *start < body->size()) {
        response.set_header("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                                 std::to_string(body->size() - 1) + "/" +
                                                 std::to_string(body->size()));
      }
      response.set_chunked_content_provider(
          "application/octet-stream", [piece](std::size_t, httplib::DataSink& sink) {
            return sink.write(reinterpret_cast<const char*>(piece->data()), piece->size());
          });
      return;
    }
    if (!body) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    std::string tag = EntityTag(*body);
    std::size_t offset = 0;
    response.status = 200;
    if (validators) {
      response.set_header("ETag", tag);
      response.set_header("Accept-Ranges", "bytes");
      if (request.get_header_value("If-None-Match") == tag) {
        response.status = 304;
        return;
      }
      auto start = RangeStart(seen.range);
      bool validatorMatches = seen.ifRange.empty() || seen.ifRange == tag;
      if (start && validatorMatches && *start < body->size()) {
        offset = *start;
        response.status = 206;
        response.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                 std::to_string(body->size() - 1) + "/" +
                                                 std::to_string(body->size()));
      }
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(body->begin() + offset, body->end());
    // Writes the next piece from `from`; false ends the answer early (the connection drops).
    auto produce = [this, bytes, behaviour, path = request.path](std::size_t from,
                                                                 httplib::DataSink& sink) {
      std::size_t piece = std::min(kPieceBytes, bytes->size() - from);
      if (behaviour && (behaviour->fault == Fault::Drop || behaviour->fault == Fault::Stall)) {
        if (from >= behaviour->afterBytes) {
          if (behaviour->fault == Fault::Stall) {
            std::unique_lock lock(mutex_);
            stall_released_.wait_for(lock, std::chrono::minutes(2),
                                     [this] { return stalls_released_; });
          }
          return false;
        }
        piece = std::min(piece, behaviour->afterBytes - from);
      }
      if (behaviour && behaviour->fault == Fault::Drip) {
        piece = std::min(piece, std::max<std::size_t>(1, behaviour->dripBytes));
        std::this_thread::sleep_for(behaviour->dripPause);
      }
      if (!sink.write(reinterpret_cast<const char*>(bytes->data() + from), piece)) return false;
      std::lock_guard lock(mutex_);
      sent_[path] += piece;
      return true;
    };
    if (request.ranges.empty()) {
      response.set_content_provider(
          bytes->size(), "application/octet-stream",
          [produce](std::size_t from, std::size_t, httplib::DataSink& sink) {
            return produce(from, sink);
          });
    } else {
      // The range is applied here, so the answer goes out chunked where the library leaves it be.
      response.set_chunked_content_provider(
          "application/octet-stream", [produce, bytes](std::size_t from, httplib::DataSink& sink) {
            if (from >= bytes->size()) {
              sink.done();
              return true;
            }
            return produce(from, sink);
          });
    }
  });
  // One request per connection, so that stopping never waits for an idle kept-alive connection.
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the test HTTP server cannot bind 127.0.0.1");
  url_ = "http://127.0.0.1:" + std::to_string(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Stalls are released first: a handler still waiting in one would hold up the shutdown for as long
// as its timeout.
HttpServer::~HttpServer() {
  ReleaseStalls();
  server_->stop();
  thread_.join();
}

void HttpServer::ServeFolder(std::filesystem::path root) {
  std::lock_guard lock(mutex_);
  root_ = std::move(root);
}

void HttpServer::Put(const std::string& path, std::vector<std::uint8_t> body) {
  std::lock_guard lock(mutex_);
  bodies_[path] = std::move(body);
}

void HttpServer::Put(const std::string& path, const std::string& body) {
  Put(path, std::vector<std::uint8_t>(body.begin(), body.end()));
}

void HttpServer::Misbehave(const std::string& path, Behaviour behaviour) {
  std::lock_guard lock(mutex_);
  // Replaces an earlier fault for the path together with what was left of its count.
  faults_[path] = behaviour;
}

void HttpServer::SendValidators(bool send) {
  std::lock_guard lock(mutex_);
  send_validators_ = send;
}

void HttpServer::ReleaseStalls() {
  std::lock_guard lock(mutex_);
  // Never reset, so a stall reached later drops its connection without waiting.
  stalls_released_ = true;
  stall_released_.notify_all();
}

std::vector<HttpServer::Seen> HttpServer::requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

int HttpServer::RequestCount(const std::string& path) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.path == path; }));
}

std::uint64_t HttpServer::BodyBytesSent() const {
  std::lock_guard lock(mutex_);
  std::uint64_t total = 0;
  for (const auto& [path, bytes] : sent_) total += bytes;
  return total;
}

std::uint64_t HttpServer::BodyBytesSent(const std::string& path) const {
  std::lock_guard lock(mutex_);
  auto found = sent_.find(path);
  return found == sent_.end() ? 0 : found->second;
}

// A body from Put wins over a file of the same path. The folder is copied under the lock and the
// file read outside it, so a large read does not block other requests.
std::optional<std::vector<std::uint8_t>> HttpServer::Body(const std::string& path) const {
  std::filesystem::path root;
  {
    std::lock_guard lock(mutex_);
    auto found = bodies_.find(path);
    if (found != bodies_.end()) return found->second;
    root = root_;
  }
  if (root.empty() || path.empty() || path[0] != '/') return std::nullopt;
  auto relative = std::filesystem::path(path.substr(1)).lexically_normal();
  // Checked after normalizing, so "/a/../../x" becomes "../x" and is refused, while "/a/../x"
  // still finds x.
  if (relative.empty() || relative.is_absolute() || *relative.begin() == "..") return std::nullopt;
  auto file = root / relative;
  if (!std::filesystem::is_regular_file(file)) return std::nullopt;
  return ReadFileBytes(file);
}

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Creates missing parent directories and replaces an existing file's content.
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// The standard fixes the output of mt19937, so the same size and seed give the same bytes on each
// platform. Each byte is the low 8 bits of one draw.
std::vector<std::uint8_t> PatternBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
  return bytes;
}

}  // namespace qmtest
