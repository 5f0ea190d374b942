// Certificates made for one test run: a P-256 key and a certificate signed by itself for IP
// 127.0.0.1, valid for an hour, so that loopback TLS servers can be trusted by a client that is
// told about them and refused by one that is not.
#pragma once

#include <openssl/types.h>

#include <filesystem>
#include <memory>
#include <utility>

namespace qmtest {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
struct CertificateDeleter {
  void operator()(X509* certificate) const;
};
using TestKey = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using TestCertificate = std::unique_ptr<X509, CertificateDeleter>;

// Throws std::runtime_error when OpenSSL cannot make or sign them.
std::pair<TestKey, TestCertificate> MakeSelfSignedCertificate();

// Writes a fresh key and its certificate as PEM files; throws std::runtime_error when it cannot.
void WriteSelfSignedCertificate(const std::filesystem::path& certificateFile,
                                const std::filesystem::path& keyFile);

// Writes `certificate` as a PEM file; throws std::runtime_error when it cannot.
void WriteCertificatePem(const std::filesystem::path& file, X509* certificate);

}  // namespace qmtest
