// A real nginx (Debian's, /usr/sbin/nginx) started by a test or a benchmark on 127.0.0.1 with a
// configuration of its own in a temporary folder, serving a folder as a static remote root with
// nginx's own ETag, Last-Modified, ranges and 304 answers, over plain HTTP/1.1 or over HTTP/2
// with TLS and a certificate made for it. It is stopped when the object goes. The access log,
// when kept, has one "METHOD URI STATUS BYTES PROTOCOL CONNECTION END SECONDS" line per request:
// the connection's serial number, and when the answer's last byte went out (Unix seconds) and how
// long the request took, both to the millisecond.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qmtest {

class NginxServer {
 public:
  struct Options {
    int workers = 1;
    bool accessLog = true;
    // HTTPS with HTTP/2 offered through ALPN; the certificate is certificateFile().
    bool tls = false;
  };
  // Writes its configuration, pid file and logs under `prefix`; serves `root`, whose folders
  // must be readable by nginx's worker user (MakeReadableByAll). Throws std::runtime_error when
  // nginx does not answer.
  NginxServer(const std::filesystem::path& prefix, const std::filesystem::path& root);
  NginxServer(const std::filesystem::path& prefix, const std::filesystem::path& root,
              Options options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  // "http://127.0.0.1:PORT" (https with tls) without a trailing separator.
  std::string url() const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  // The server's certificate in PEM (valid for IP 127.0.0.1), for a client that should trust it.
  std::filesystem::path certificateFile() const { return prefix_ / "server.pem"; }
  // The access log's lines so far, without the readiness probes.
  std::vector<std::string> AccessLog() const;

 private:
  std::filesystem::path prefix_;
  int port_ = 0;
  bool tls_ = false;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// Lets every user read and enter `folder` (nginx's workers may run as another user).
void MakeReadableByAll(const std::filesystem::path& folder);

}  // namespace qmtest
