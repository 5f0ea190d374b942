#include "testsupport/https_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qmtest {

namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test HTTPS server: ") + what);
}

// A P-256 key and a certificate signed by itself for 127.0.0.1, valid for an hour.
std::pair<std::unique_ptr<EVP_PKEY, KeyDeleter>, std::unique_ptr<X509, CertificateDeleter>>
SelfSigned() {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Require(key != nullptr, "cannot make a key");
  std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
  Require(certificate != nullptr, "cannot make a certificate");
  X509* cert = certificate.get();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert), -60);
  X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
  X509_set_pubkey(cert, key.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* alt_name =
      X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
  Require(alt_name != nullptr, "cannot name 127.0.0.1 in the certificate");
  X509_add_ext(cert, alt_name, -1);
  X509_EXTENSION_free(alt_name);
  Require(X509_sign(cert, key.get(), EVP_sha256()) > 0, "cannot sign the certificate");
  return {std::move(key), std::move(certificate)};
}

void WritePem(const std::filesystem::path& file, X509* certificate) {
  FILE* out = std::fopen(file.c_str(), "w");
  Require(out != nullptr, "cannot write the certificate file");
  bool written = PEM_write_X509(out, certificate) == 1;
  std::fclose(out);
  Require(written, "cannot write the certificate file");
}

}  // namespace

HttpsServer::HttpsServer(std::filesystem::path root) {
  auto [key, certificate] = SelfSigned();
  WritePem(certificateFile(), certificate.get());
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
  server_->stop();
  thread_.join();
}

void HttpsServer::OnTlsEvent(const void* ssl_pointer, int where, int value) {
  const SSL* ssl = static_cast<const SSL*>(ssl_pointer);
  auto* self = static_cast<HttpsServer*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
  if (self == nullptr) return;
  std::lock_guard lock(self->mutex_);
  if ((where & SSL_CB_HANDSHAKE_START) != 0 && !SSL_is_init_finished(ssl)) ++self->handshakes_;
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
