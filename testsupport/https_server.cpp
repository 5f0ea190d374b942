#include "testsupport/https_server.h"

#include <httplib.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "testsupport/test_certificate.h"

namespace qmtest {

namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test HTTPS server: ") + what);
}

}  // namespace

HttpsServer::HttpsServer(std::filesystem::path root) {
  auto [key, certificate] = MakeSelfSignedCertificate();
  WriteCertificatePem(certificateFile(), certificate.get());
  server_ = std::make_unique<httplib::SSLServer>(certificate.get(), key.get());
  Require(server_->is_valid(), "cannot use the certificate");
  SSL_CTX* context = server_->ssl_context();
  SSL_CTX_set_app_data(context, this);
  SSL_CTX_set_info_callback(
      context, [](const SSL* ssl, int where, int value) { OnTlsEvent(ssl, where, value); });
  server_->Get(
      R"(/([^/]+))", [this, root](const httplib::Request& request, httplib::Response& response) {
        {
          std::lock_guard lock(mutex_);
          ++requests_;
          if (auto found = redirects_.find(request.path); found != redirects_.end()) {
            response.set_redirect(found->second);
            return;
          }
        }
        std::filesystem::path file = root / request.matches[1].str();
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) {
          response.status = 404;
          return;
        }
        std::ifstream in(file, std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        response.set_content(body, "application/octet-stream");
      });
  server_->set_keep_alive_max_count(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  Require(port_ > 0, "cannot bind 127.0.0.1");
  url_ = "https://127.0.0.1:" + std::to_string(port_);
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

HttpsServer::~HttpsServer() {
  // Must precede the join, which would otherwise wait forever for the listening call to return.
  server_->stop();
  thread_.join();
}

void HttpsServer::OnTlsEvent(const void* ssl_pointer, int where, int value) {
  const SSL* ssl = static_cast<const SSL*>(ssl_pointer);
  auto* self = static_cast<HttpsServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (self == nullptr) return;
  std::lock_guard lock(self->mutex_);
  // Starts reported on a connection whose handshake has already finished are left out.
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !SSL_is_init_finished(ssl)) ++self->handshakes_;
  // The low byte of `value` is the alert's description and the next byte its level: 0x0230 is
  // level 2 (fatal), description 48, "unknown CA".
  if ((where & SSL_CB_READ_ALERT) != 0) self->alerts_.push_back(SSL_alert_desc_string_long(value));
}

void HttpsServer::Redirect(const std::string& path, const std::string& location) {
  std::lock_guard lock(mutex_);
  redirects_[path] = location;
}

int HttpsServer::handshakes() const {
  std::lock_guard lock(mutex_);
  return handshakes_;
}

int HttpsServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::string> HttpsServer::clientAlerts() const {
  std::lock_guard lock(mutex_);
  return alerts_;
}

}  // namespace qmtest
