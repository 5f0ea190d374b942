#include "testsupport/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace qmtest {

namespace {

void Require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

}  // namespace

void KeyDeleter::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}
void CertificateDeleter::operator()(X509* certificate) const {
  X509_free(certificate);
}

std::pair<TestKey, TestCertificate> MakeSelfSignedCertificate() {
  TestKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  Require(key != nullptr, "cannot make a key");
  TestCertificate certificate(X509_new());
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

void WriteCertificatePem(const std::filesystem::path& file, X509* certificate) {
  FILE* out = std::fopen(file.c_str(), "w");
  Require(out != nullptr, "cannot write the certificate file");
  bool written = PEM_write_X509(out, certificate) == 1;
  Require(std::fclose(out) == 0 && written, "cannot write the certificate file");
}

void WriteSelfSignedCertificate(const std::filesystem::path& certificateFile,
                                const std::filesystem::path& keyFile) {
  auto [key, certificate] = MakeSelfSignedCertificate();
  WriteCertificatePem(certificateFile, certificate.get());
  FILE* out = std::fopen(keyFile.c_str(), "w");
  Require(out != nullptr, "cannot write the key file");
  bool written = PEM_write_PrivateKey(out, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  Require(std::fclose(out) == 0 && written, "cannot write the key file");
}

}  // namespace qmtest
