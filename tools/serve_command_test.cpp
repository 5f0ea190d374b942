#include <gtest/gtest.h>
#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/build_paths.h"
#include "testsupport/temp_dir.h"

namespace {

std::filesystem::path Program() {
  return qmtest::BinaryDir() / "bin" / "quillmere";
}

struct Output {
  int status = -1;
  std::string text;
};

// Runs `quillmere serve` with `arguments`, standard error folded into the output.
Output Serve(const std::string& arguments) {
  Output output;
  std::string command = "'" + Program().string() + "' serve " + arguments + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
    output.text.append(buffer.data(), n);
  }
  // This is the wait status, not the plain exit code: an exit code of 1 typically reads as 256, so
  // the tests compare it only with 0.
  output.status = ::pclose(pipe);
  return output;
}

TEST(ServeCommand, RefusesAPortOutOfRangeAndFailsLoudlyWithoutItsPortFile) {
  qmtest::TempDir dir;
  std::filesystem::create_directories(dir / "root");
  for (const char* port : {"99999", "-1", "65536"}) {
    SCOPED_TRACE(port);
    Output output = Serve("'" + (dir / "root").string() + "' --port " + port);
    EXPECT_NE(output.status, 0) << output.text;
    EXPECT_EQ(output.text.find("serving"), std::string::npos) << output.text;
  }
  // The parent folder is never created, so the server binds its free port and then fails on
  // opening the temporary file.
  auto port_file = dir / "missing" / "port";
  Output output =
      Serve("'" + (dir / "root").string() + "' --port 0 --port-file '" + port_file.string() + "'");
  EXPECT_NE(output.status, 0);
  EXPECT_NE(output.text.find(port_file.string()), std::string::npos) << output.text;
  EXPECT_FALSE(std::filesystem::exists(port_file));
}

}  // namespace

namespace {

// A running `quillmere serve` process on a free port of 127.0.0.1.
class ServeProcess {
 public:
  explicit ServeProcess(const std::filesystem::path& root, const std::string& port = "0")
      : port_file_(dir_ / "port") {
    std::string program = Program().string();
    std::string root_text = root.string();
    std::string port_file = port_file_.string();
    std::vector<const char*> argv = {program.c_str(), "serve",           root_text.c_str(),
                                     "--port",        port.c_str(),      "--quiet",
                                     "--port-file",   port_file.c_str(), nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, program.c_str(), nullptr, nullptr,
                            const_cast<char* const*>(argv.data()), environ),
              0);
    for (int i = 0; i < 500 && port_ == 0 && Running(); ++i) {
      std::ifstream in(port_file_);
      in >> port_;
      if (port_ == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~ServeProcess() {
    if (pid_ > 0 && Running()) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }
  bool Running() {
    if (status_ >= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
    return status_ < 0;
  }
  // The exit status once the process ended within `seconds`, or nothing while it still runs.
  std::optional<int> Exit(int seconds) {
    for (int i = 0; i < seconds * 100 && Running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (Running()) return std::nullopt;
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
  }
  void Signal(int signal) const { ::kill(pid_, signal); }

 private:
  qmtest::TempDir dir_;
  std::filesystem::path port_file_;
  pid_t pid_ = -1;
  int port_ = 0;
  int status_ = -1;
};

// A TCP connection to 127.0.0.1:port that sends what it is told, when it is told. It connects
// without waiting, so that many connect at once, as many clients would.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // Whether the connection is made, waiting up to ten seconds.
  bool Connected() {
    pollfd wanted{.fd = fd_, .events = POLLOUT};
    int error = 0;
    socklen_t length = sizeof error;
    return ::poll(&wanted, 1, 10000) == 1 &&
           ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
  ~RawConnection() { ::close(fd_); }
  void Send(const std::string& text) { ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL); }
  // Whether the server has closed this connection (without waiting).
  bool ClosedByServer() {
    char byte = 0;
    ssize_t got = ::recv(fd_, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

 private:
  int fd_;
};

std::filesystem::path RootWithOneFile(const qmtest::TempDir& dir, const std::string& text) {
  std::filesystem::create_directories(dir / "root");
  std::ofstream(dir / "root" / "res_cfg.txt") << text;
  return dir / "root";
}

TEST(ServeCommand, APortInUseIsItsOwnErrorAndTheFirstServerKeepsEveryRequest) {
  qmtest::TempDir dir;
  ServeProcess first(RootWithOneFile(dir, "first"));
  ASSERT_GT(first.port(), 0);
  qmtest::TempDir other;
  Output second = Serve("'" + RootWithOneFile(other, "second").string() + "' --port " +
                        std::to_string(first.port()));
  EXPECT_EQ(WEXITSTATUS(second.status), 9) << second.text;
  EXPECT_NE(second.text.find("port " + std::to_string(first.port()) + " is in use"),
            std::string::npos)
      << second.text;
  httplib::Client client("127.0.0.1", first.port());
  for (int i = 0; i < 12; ++i) {
    auto answer = client.Get("/res_cfg.txt");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, "first");
  }
}

// SIGTERM ends the server with status 0 at any moment: before a request, while one is served,
// and right after it started.
TEST(ServeCommand, SigtermAlwaysEndsItCleanly) {
  qmtest::TempDir dir;
  auto root = RootWithOneFile(dir, std::string(1 << 20, 'x'));
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    ServeProcess server(root);
    ASSERT_GT(server.port(), 0);
    std::optional<RawConnection> busy;
    if (round % 2 == 1) {
      busy.emplace(server.port());
      busy->Send("GET /res_cfg.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    }
    server.Signal(SIGTERM);
    EXPECT_EQ(server.Exit(20), std::optional<int>(0));
  }
}

// Idle connections and clients that send part of a request and then stall neither hold up a
// request that comes after them nor stay open for good.
TEST(ServeCommand, IdleAndStalledConnectionsDoNotDelayOthersAndTimeOut) {
  qmtest::TempDir dir;
  ServeProcess server(RootWithOneFile(dir, "served"));
  ASSERT_GT(server.port(), 0);
  std::vector<std::unique_ptr<RawConnection>> waiting;
  for (int i = 0; i < 50; ++i) waiting.push_back(std::make_unique<RawConnection>(server.port()));
  for (auto& connection : waiting) ASSERT_TRUE(connection->Connected());
  for (int i = 0; i < 10; ++i) waiting[i]->Send("GET /res_cfg");
  httplib::Client client("127.0.0.1", server.port());
  auto answer = client.Get("/res_cfg.txt");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "served");
  // The answer came while every waiting connection was still open, so it waited for none of
  // them to time out.
  int open = 0;
  for (auto& connection : waiting) open += connection->ClosedByServer() ? 0 : 1;
  EXPECT_EQ(open, 50);

  waiting.clear();

  // Each such connection is closed by the server in the end.
  RawConnection idle(server.port());
  RawConnection stalled(server.port());
  ASSERT_TRUE(idle.Connected() && stalled.Connected());
  stalled.Send("GET /res_cfg");
  bool closed = false;
  for (int i = 0; i < 600 && !closed; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    closed = idle.ClosedByServer() && stalled.ClosedByServer();
  }
  EXPECT_TRUE(closed);
}

}  // namespace
