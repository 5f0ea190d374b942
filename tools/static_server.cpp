#include "tools/static_server.h"

#include <httplib.h>

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <mutex>
#include <stdexcept>

#include "tools/command_error.h"
#include "tools/http_validators.h"
#include "tools/remote_files.h"

namespace qm::tools {

namespace {

constexpr int kIdleSeconds = 3;
constexpr int kWriteSeconds = 10;
// Threads are cheap next to a client left waiting behind idle connections on a development
// machine.
constexpr std::size_t kServingThreads = 128;

// The file a request path names inside `root`, or empty when it names none or would leave it.
std::filesystem::path Resolve(const std::filesystem::path& root, const std::string& request_path) {
  std::filesystem::path relative = std::filesystem::path(request_path).relative_path();
  for (const auto& part : relative) {
    if (part == ".." || part == ".") return {};
  }
  std::error_code error;
  std::filesystem::path file = root / relative;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(file, error);
  std::filesystem::path canonical_root = std::filesystem::weakly_canonical(root, error);
  if (error) return {};
  auto [root_end, unused] = std::mismatch(canonical_root.begin(), canonical_root.end(),
                                          canonical.begin(), canonical.end());
  if (root_end != canonical_root.end()) return {};
  if (!std::filesystem::is_regular_file(canonical, error)) return {};
  return canonical;
}

// A decoded path with a NUL or another control byte names no file: refused rather than cut short
// at the NUL, as the file system would.
bool HasControlByte(const std::string& path) {
  return std::any_of(path.begin(), path.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

enum class RangeAnswer { Whole, Part, Unsatisfiable };

// Settles the request's ranges against a file of `size` bytes before the library applies them
// (it answers a range past the end with a wrapped length): one satisfiable range is clamped to
// the file, several ranges or an invalid one give the whole file, and no satisfiable range gives
// 416.
RangeAnswer SettleRanges(httplib::Ranges& ranges, std::size_t size) {
  if (ranges.empty()) return RangeAnswer::Whole;
  for (const auto& [first, last] : ranges) {
    if (first >= 0 && last >= 0 && last < first) {
      ranges.clear();  // not a valid range set: the header is ignored
      return RangeAnswer::Whole;
    }
  }
  if (ranges.size() > 1) {
    ranges.clear();
    return RangeAnswer::Whole;
  }
  auto [first, last] = ranges.front();
  auto length = static_cast<ssize_t>(size);
  if (first < 0) {  // the last `last` bytes
    if (last <= 0 || length == 0) return RangeAnswer::Unsatisfiable;
    first = length - std::min(last, length);
    last = length - 1;
  } else {
    if (first >= length) return RangeAnswer::Unsatisfiable;
    if (last < 0 || last >= length) last = length - 1;
  }
  ranges.front() = {first, last};
  return RangeAnswer::Part;
}

}  // namespace

StaticServer::StaticServer(Options options)
    : options_(std::move(options)), server_(std::make_unique<httplib::Server>()) {}

StaticServer::~StaticServer() {
  Stop();
}

void StaticServer::Start() {
  const std::filesystem::path root = options_.root;
  const std::int64_t rate = options_.bytesPerSecond;
  server_->Get(
      R"(/.*)", [root, rate](const httplib::Request& request, httplib::Response& response) {
        if (HasControlByte(request.path)) {
          response.status = 400;
          return;
        }
        std::filesystem::path file = Resolve(root, request.path);
        if (file.empty()) {
          response.status = 404;
          return;
        }
        FileValidators validators = ValidatorsOf(file);
        response.set_header("ETag", validators.entityTag);
        response.set_header("Last-Modified", validators.lastModified);
        // The same cache rules as a published root, so development meets what a CDN does.
        response.set_header("Cache-Control", CacheControlFor(file.filename().string()));
        if (IsNotModified(validators, request.get_header_value("If-None-Match"),
                          request.get_header_value("If-Modified-Since"))) {
          response.status = 304;
          return;
        }
        if (!RangeMayStand(validators, request.get_header_value("If-Range"))) {
          // The library applies the request's ranges after this handler; a changed file is sent
          // whole, so the ranges are dropped here.
          const_cast<httplib::Request&>(request).ranges.clear();
        }
        auto size = static_cast<std::size_t>(std::filesystem::file_size(file));
        auto& ranges = const_cast<httplib::Request&>(request).ranges;
        if (SettleRanges(ranges, size) == RangeAnswer::Unsatisfiable) {
          ranges.clear();
          response.status = 416;
          response.set_header("Content-Range", "bytes */" + std::to_string(size));
          return;
        }
        auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
        response.set_content_provider(
            size, ContentTypeFor(file.filename().string()),
            [stream, rate](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
              // Chunks of at most 64 KiB; with a throttle, each waits for its share of a second.
              std::size_t chunk = std::min<std::size_t>(length, 64 * 1024);
              if (rate > 0) {
                chunk = std::min<std::size_t>(
                    chunk, static_cast<std::size_t>(std::max<std::int64_t>(rate / 20, 1)));
                std::this_thread::sleep_for(std::chrono::duration<double>(
                    static_cast<double>(chunk) / static_cast<double>(rate)));
              }
              std::vector<char> buffer(chunk);
              stream->seekg(static_cast<std::streamoff>(offset));
              stream->read(buffer.data(), static_cast<std::streamsize>(chunk));
              if (stream->gcount() <= 0) return false;
              return sink.write(buffer.data(), static_cast<std::size_t>(stream->gcount()));
            });
      });
  if (options_.log) {
    auto log = options_.log;
    auto lock = std::make_shared<std::mutex>();
    server_->set_logger(
        [log, lock](const httplib::Request& request, const httplib::Response& response) {
          std::string bytes = response.get_header_value("Content-Length");
          std::string range = request.get_header_value("Range");
          std::string line = request.method + " " + request.path + " " +
                             std::to_string(response.status) + " " + (bytes.empty() ? "0" : bytes) +
                             " bytes" + (range.empty() ? "" : " range " + range);
          std::lock_guard guard(*lock);
          log(line);
        });
  }
  // The library's default also sets SO_REUSEPORT, with which a second server on the same port
  // listens beside the first and takes part of its requests; the address alone is reused here.
  server_->set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A connection that sends nothing for these seconds is closed, and many threads serve at once,
  // so that idle or stalled clients neither keep a connection for good nor hold up others.
  server_->set_read_timeout(kIdleSeconds);
  server_->set_keep_alive_timeout(kIdleSeconds);
  server_->set_write_timeout(kWriteSeconds);
  server_->new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
  errno = 0;
  if (options_.port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", options_.port) ? options_.port : -1;
  }
  if (port_ <= 0) {
    std::string where = "127.0.0.1:" + std::to_string(options_.port);
    if (errno == EADDRINUSE) {
      throw PortInUseError("cannot listen on " + where + ": port " + std::to_string(options_.port) +
                           " is in use");
    }
    throw CommandError("cannot listen on " + where);
  }
  started_ = true;
  thread_ = std::thread([this] {
    server_->listen_after_bind();
    std::lock_guard lock(mutex_);
    listenEnded_ = true;
    ended_.notify_all();
  });
}

void StaticServer::Stop() {
  if (!started_) return;
  // A stop before the loop runs would be lost and the loop would never end.
  while (!server_->is_running() && !listenEnded_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  server_->stop();
  JoinOnce();
}

void StaticServer::Wait() {
  std::unique_lock lock(mutex_);
  ended_.wait(lock, [this] { return listenEnded_.load() || !started_; });
  lock.unlock();
  JoinOnce();
}

void StaticServer::JoinOnce() {
  // Stop from a signal's thread and Wait on the main thread may both get here; a thread joined
  // twice at once is undefined and was seen to hang.
  std::call_once(joined_, [this] {
    if (thread_.joinable()) thread_.join();
  });
}

}  // namespace qm::tools
