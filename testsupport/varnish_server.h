// A real caching proxy (Debian's varnish, /usr/sbin/varnishd) started by a test on 127.0.0.1 in
// front of an origin server on 127.0.0.1, as a CDN edge stands in front of a remote root: it keeps
// each answer for the time its rule gives (404s too) and answers conditional requests from its
// cache. Its working files live under a folder of the test's; it stops when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qmtest {

class VarnishServer {
 public:
  // How long answers for URLs matching `urlPattern` (a varnish regular expression, such as
  // "\\.sig$") are kept; the first matching rule counts.
  struct Rule {
    std::string urlPattern;
    int ttlSeconds = 0;
  };
  struct Options {
    std::vector<Rule> rules;
    int defaultTtlSeconds = 0;  // for URLs no rule matches
  };

  // Throws std::runtime_error when varnishd is missing or does not answer.
  VarnishServer(const std::filesystem::path& workDir, int originPort, Options options);
  // The same with the rules of a VCL file (docs/edge.vcl), its `backend origin` pointed at the
  // origin; throws std::runtime_error when the file names no such backend.
  VarnishServer(const std::filesystem::path& workDir, int originPort,
                const std::filesystem::path& vclFile);
  ~VarnishServer();
  VarnishServer(const VarnishServer&) = delete;
  VarnishServer& operator=(const VarnishServer&) = delete;

  // "http://127.0.0.1:PORT" without a trailing separator.
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Drops every kept answer whose URL matches `urlPattern`, as an expiry or a purge would.
  void Ban(const std::string& urlPattern);

 private:
  void Start(const std::string& vcl);

  std::filesystem::path workDir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace qmtest
