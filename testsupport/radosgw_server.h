// A real S3 server for tests and benchmarks: Ceph's RADOS Gateway on a one-node memstore cluster
// on 127.0.0.1, started by testsupport/radosgw.sh in a temporary folder (about 4 s) and stopped
// with the object. One is shared by a whole test binary (Shared()); tests keep apart by using
// buckets of their own.
#pragma once

#include <memory>
#include <string>

#include "testsupport/temp_dir.h"

namespace qmtest {

class RadosGateway {
 public:
  static constexpr const char* kAccessKey = "QMTESTACCESSKEY";
  static constexpr const char* kSecretKey = "qm-test-secret-key-for-loopback-only";
  static constexpr const char* kRegion = "us-east-1";

  // Whether the Debian packages are installed (scripts/setup.sh installs them).
  static bool Available();
  // Starts one gateway for the process on first use; throws std::runtime_error when it does not
  // come up (its logs stay in the folder named by the message).
  static RadosGateway& Shared();

  RadosGateway();
  ~RadosGateway();
  RadosGateway(const RadosGateway&) = delete;
  RadosGateway& operator=(const RadosGateway&) = delete;

  // "http://127.0.0.1:PORT", without a trailing '/'.
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  // Makes a bucket whose objects anyone may read (as a CDN's origin is read); throws
  // std::runtime_error when the gateway refuses.
  void CreatePublicBucket(const std::string& bucket) const;

 private:
  TempDir dir_;
  int port_ = 0;
};

}  // namespace qmtest
