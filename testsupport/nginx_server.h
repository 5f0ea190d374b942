// A real nginx (Debian's, /usr/sbin/nginx) started by a test or a benchmark on 127.0.0.1 with a
// configuration of its own in a temporary folder, serving a folder as a static remote root with
// nginx's own ETag, Last-Modified, ranges and 304 answers. It is stopped when the object goes.
// The access log, when kept, has one "METHOD URI STATUS BYTES" line per request.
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

  // "http://127.0.0.1:PORT" without a trailing separator.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The access log's lines so far, without the readiness probes.
  std::vector<std::string> AccessLog() const;

 private:
  std::filesystem::path prefix_;
  int port_ = 0;
  pid_t pid_ = -1;
};

// A port on 127.0.0.1 that was free a moment ago.
int FreeLoopbackPort();

// Lets every user read and enter `folder` (nginx's workers may run as another user).
void MakeReadableByAll(const std::filesystem::path& folder);

}  // namespace qmtest
