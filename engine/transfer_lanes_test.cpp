// The lanes over a network driver of the test's own, which answers each request from a table: what
// the lanes do with the bytes (memory or a landed file, bounds, checks, status codes) needs no
// network library, which is what lets another driver replace libcurl's.
#include "engine/transfer_lanes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/file_backend.h"
#include "engine/safe_write.h"
#include "testsupport/temp_dir.h"

namespace {

struct Answer {
  long status = 200;
  std::vector<std::string> headers;
  std::string body;
};

// Answers every request in one Perform: its headers, then its body in pieces of three bytes.
class TableDriver final : public engine::NetworkDriver {
 public:
  explicit TableDriver(std::map<std::string, Answer> answers) : answers_(std::move(answers)) {}

  class TableRequest final : public Request {
   public:
    long ResponseCode() const override { return status; }
    engine::NetworkReceiver* receiver = nullptr;
    const Answer* answer = nullptr;
    long status = 0;
  };

  std::unique_ptr<engine::NetworkDriver::Request> Add(const engine::WebTransfer& transfer,
                                                      engine::NetworkReceiver& receiver) override {
    auto request = std::make_unique<TableRequest>();
    request->receiver = &receiver;
    auto found = answers_.find(transfer.url);
    request->answer = found == answers_.end() ? nullptr : &found->second;
    running_.push_back(request.get());
    return request;
  }
  engine::NetworkAnswer End(std::unique_ptr<engine::NetworkDriver::Request> ended) override {
    auto& request = static_cast<TableRequest&>(*ended);
    std::erase(running_, &request);
    return {request.status, false};
  }
  // Nothing here holds a body: no test bounds the receive rate.
  void Resume(engine::NetworkDriver::Request&) override {}
  void SetHostBounds(std::size_t, std::size_t) override {}
  void Perform(
      const std::function<void(engine::NetworkReceiver&, engine::NetworkOutcome)>& ended) override {
    auto running = running_;
    for (TableRequest* request : running) {
      if (request->answer == nullptr) {
        ended(*request->receiver, {false, false, "no such host"});
        continue;
      }
      request->status = request->answer->status;
      request->receiver->OnHeader("HTTP/1.1 " + std::to_string(request->status) + " X\r\n");
      for (const auto& header : request->answer->headers) request->receiver->OnHeader(header);
      const std::string& body = request->answer->body;
      bool stopped = false;
      for (std::size_t at = 0; at < body.size() && !stopped; at += 3) {
        std::size_t piece = std::min<std::size_t>(3, body.size() - at);
        stopped = request->receiver->OnBody(body.data() + at, piece) != piece;
      }
      ended(*request->receiver, stopped ? engine::NetworkOutcome{false, false, "write stopped"}
                                        : engine::NetworkOutcome{});
    }
  }
  void Wait(std::chrono::milliseconds timeout) override {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::min(timeout, std::chrono::milliseconds(20)), [&] { return woken_; });
    woken_ = false;
  }
  void Wake() override {
    std::lock_guard lock(mutex_);
    woken_ = true;
    wake_.notify_all();
  }
  void Close() override {}

 private:
  std::map<std::string, Answer> answers_;
  std::vector<TableRequest*> running_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
};

class LanesOverATableDriver : public ::testing::Test {
 protected:
  LanesOverATableDriver()
      : transport_(2, [this] { return std::make_unique<TableDriver>(answers_); }) {}
  ~LanesOverATableDriver() override { transport_.Stop(); }

  static std::map<std::string, Answer> Answers() {
    return {{"http://a/text", {200, {"ETag: \"v1\"\r\n"}, "hello, lanes"}},
            {"http://a/missing", {404, {}, "not here, and a long error page"}},
            {"http://a/large", {200, {}, std::string(100, 'x')}}};
  }

  std::shared_ptr<engine::WebTransfer> Transfer(const std::string& url) {
    auto transfer = std::make_shared<engine::WebTransfer>();
    transfer->url = url;
    transfer->files = engine::DefaultFileBackendRef();
    return transfer;
  }
  std::shared_ptr<engine::WebTransfer> ToFile(const std::string& url, const std::string& name) {
    auto transfer = Transfer(url);
    transfer->destination = dir_ / name;
    transfer->partPath = dir_ / (name + ".part");
    return transfer;
  }
  void Run(const std::shared_ptr<engine::WebTransfer>& transfer) {
    transport_.Start(transfer);
    for (int i = 0; i < 5000 && !transfer->done.load(std::memory_order_acquire); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(transfer->done.load(std::memory_order_acquire)) << transfer->url;
  }

  std::map<std::string, Answer> answers_ = Answers();
  qmtest::TempDir dir_;
  engine::LaneTransport transport_;
};

TEST_F(LanesOverATableDriver, ABodyArrivesInMemoryOrLandsAsAFileWithItsValidator) {
  auto memory = Transfer("http://a/text");
  Run(memory);
  EXPECT_EQ(memory->result, engine::WebRequestResult::Success);
  EXPECT_EQ(std::string(memory->body.begin(), memory->body.end()), "hello, lanes");
  EXPECT_EQ(memory->entityTag, "\"v1\"");

  auto file = ToFile("http://a/text", "text.bin");
  file->expected.size = 12;
  Run(file);
  EXPECT_EQ(file->result, engine::WebRequestResult::Success) << file->error;
  auto bytes = engine::ReadWholeFile(dir_ / "text.bin");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "hello, lanes");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "text.bin.part"));
}

// What the lanes decide themselves: an error status, a body past its bound, a failed request.
TEST_F(LanesOverATableDriver, FailuresAreJudgedByTheLanesWhateverTheDriver) {
  struct Case {
    const char* url;
    std::uint64_t bound;
    engine::WebRequestResult result;
    const char* error;
  };
  const Case cases[] = {
      {"http://a/missing", 0, engine::WebRequestResult::ProtocolError, "HTTP status 404"},
      {"http://a/large", 10, engine::WebRequestResult::DataProcessingError, "larger than the 10"},
      {"http://a/none", 0, engine::WebRequestResult::ConnectionError, "no such host"},
  };
  for (const Case& c : cases) {
    auto transfer = ToFile(c.url, "out.bin");
    transfer->maxBodyBytes = c.bound;
    Run(transfer);
    EXPECT_EQ(transfer->result, c.result) << c.url;
    EXPECT_NE(transfer->error.find(c.error), std::string::npos) << c.url << ": " << transfer->error;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin")) << c.url;
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.bin.part")) << c.url;
  }
}

}  // namespace
