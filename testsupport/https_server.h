// A real HTTPS server on 127.0.0.1 (an ephemeral port) with a self-signed certificate made for
// it when it starts, for tests of what a client does with a certificate it was never told to
// trust. It serves the files of a folder. A client that refuses the certificate sends no
// request, so the server also counts the TLS handshakes it began and keeps the alerts that
// clients sent it (such as "unknown CA").
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/temp_dir.h"

namespace httplib {
class SSLServer;
}

namespace qmtest {

class HttpsServer {
 public:
  // Serves GET /NAME from `root/NAME`; throws std::runtime_error when it cannot start.
  explicit HttpsServer(std::filesystem::path root);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:PORT" without a trailing separator.
  const std::string& url() const { return url_; }
  int port() const { return port_; }
  // The server's certificate in PEM (valid for IP 127.0.0.1), for a client that should trust it.
  std::filesystem::path certificateFile() const { return dir_ / "server.pem"; }

  // Answers GET `path` (starting with '/') with a redirect (302) to `location`, ahead of the
  // folder.
  void Redirect(const std::string& path, const std::string& location);

  int handshakes() const;
  int requests() const;
  // The long descriptions of the alerts received from clients, in order.
  std::vector<std::string> clientAlerts() const;

 private:
  static void OnTlsEvent(const void* ssl, int where, int value);

  TempDir dir_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  std::string url_;
  int port_ = 0;

  mutable std::mutex mutex_;
  int handshakes_ = 0;
  int requests_ = 0;
  std::vector<std::string> alerts_;
  std::map<std::string, std::string> redirects_;
};

}  // namespace qmtest
