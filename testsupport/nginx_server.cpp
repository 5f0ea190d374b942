#include "testsupport/nginx_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "testsupport/test_certificate.h"

namespace qmtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kProbePath = "/.nginx-ready-probe";

}  // namespace

// The zeroed port asks the kernel to choose one, and getsockname reads back the choice. The socket
// is closed before returning, so nothing reserves the port until the caller binds it.
int FreeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

void MakeReadableByAll(const fs::path& folder) {
  // This replaces the mode instead of adding to it, so the result is exactly 0755. Parent folders
  // and the contents are not touched.
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// A separate overload, because a default argument of Options{} would need its member initialisers
// before the enclosing class is complete.
NginxServer::NginxServer(const fs::path& prefix, const fs::path& root)
    : NginxServer(prefix, root, Options{}) {}

NginxServer::NginxServer(const fs::path& prefix, const fs::path& root, Options options)
    : prefix_(prefix), port_(FreeLoopbackPort()), tls_(options.tls) {
  fs::create_directories(prefix / "logs");
  std::string listen = "127.0.0.1:" + std::to_string(port_);
  std::string tls;
  if (options.tls) {
    WriteSelfSignedCertificate(certificateFile(), prefix / "server.key");
    listen += " ssl http2";
    tls = "    ssl_certificate " + certificateFile().string() + ";\n    ssl_certificate_key " +
          (prefix / "server.key").string() + ";\n";
  }
  auto conf = prefix / "nginx.conf";
  std::string accessLog =
      options.accessLog
          ? "  log_format plain '$request_method $request_uri $status "
            "$body_bytes_sent $server_protocol $connection $msec $request_time';\n  access_log " +
                (prefix / "logs/access.log").string() + " plain;\n"
          : "  access_log off;\n";
  std::ofstream(conf) << "daemon off;\nworker_processes " << options.workers << ";\npid "
                      << (prefix / "nginx.pid").string() << ";\nerror_log "
                      << (prefix / "logs/error.log").string()
                      << ";\nevents { worker_connections 1024; }\n"
                      << "http {\n"
                      << accessLog << "  sendfile on;\n  tcp_nopush on;\n"
                      << "  client_body_temp_path " << prefix.string() << ";\n"
                      << "  proxy_temp_path " << prefix.string() << ";\n"
                      << "  fastcgi_temp_path " << prefix.string() << ";\n"
                      << "  uwsgi_temp_path " << prefix.string() << ";\n"
                      << "  scgi_temp_path " << prefix.string() << ";\n"
                      << "  server {\n    listen " << listen << ";\n"
                      << tls << "    root " << root.string() << ";\n  }\n}\n";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execl("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-c", conf.c_str(), nullptr);
    ::_exit(127);
  }
  // Ready once it answers (a 404 for the probe is an answer).
  for (int i = 0; i < 500; ++i) {
    std::string probe = "curl -s -o /dev/null ";
    if (tls_) probe += "--cacert " + certificateFile().string() + " ";
    probe += url() + kProbePath;
    if (std::system(probe.c_str()) == 0) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  throw std::runtime_error("nginx did not answer on 127.0.0.1:" + std::to_string(port_));
}

NginxServer::~NginxServer() {
  // A graceful stop would wait seconds for the idle HTTP/2 connections that the process's
  // transport keeps; every request is in the access log once it has been answered.
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

std::vector<std::string> NginxServer::AccessLog() const {
  std::vector<std::string> lines;
  // A file that cannot be opened, as when logging is off and none was written, simply gives no
  // lines.
  std::ifstream in(prefix_ / "logs/access.log");
  for (std::string line; std::getline(in, line);) {
    if (line.find(kProbePath) == std::string::npos) lines.push_back(line);
  }
  return lines;
}

}  // namespace qmtest
