#include "testsupport/radosgw_server.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>

namespace qmtest {

namespace {

std::string Script() {
  return std::string(QM_TESTSUPPORT_DIR) + "/radosgw.sh";
}

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

constexpr int kPortsUsed = 41;

bool PortFree(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return free;
}

// A run of free ports below the kernel's range for outgoing connections (32768 and up by
// default), where the many connections of a parallel test run cannot take one meanwhile.
int FreePortRun() {
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> base(10000, 32000 - kPortsUsed);
  for (int attempt = 0; attempt < 100; ++attempt) {
    int port = base(random);
    bool all_free = true;
    for (int i = 0; i < kPortsUsed && all_free; ++i) all_free = PortFree(port + i);
    if (all_free) return port;
  }
  throw std::runtime_error("no run of free loopback ports for the RADOS Gateway");
}

}  // namespace

bool RadosGateway::Available() {
  return ::access("/usr/bin/radosgw", X_OK) == 0 && ::access("/usr/bin/ceph-mon", X_OK) == 0 &&
         ::access("/usr/bin/ceph-osd", X_OK) == 0;
}

RadosGateway& RadosGateway::Shared() {
  static RadosGateway gateway;
  return gateway;
}

RadosGateway::RadosGateway() {
  // The daemons bind a run of ports above the gateway's; another process may take one of them
  // in the meantime, so a failed start is tried again on other ports.
  for (int attempt = 0; attempt < 3; ++attempt) {
    port_ = FreePortRun();
    std::string command = Script() + " start " + Quoted((dir_ / "cluster").string()) + " " +
                          std::to_string(port_) + " " + kAccessKey + " " + kSecretKey +
                          " </dev/null >/dev/null 2>&1";
    if (std::system(command.c_str()) == 0) return;
  }
  throw std::runtime_error("the RADOS Gateway did not start; see " +
                           (dir_ / "cluster" / "log").string());
}

RadosGateway::~RadosGateway() {
  std::string command =
      Script() + " stop " + Quoted((dir_ / "cluster").string()) + " </dev/null >/dev/null 2>&1";
  [[maybe_unused]] int stopped = std::system(command.c_str());
}

void RadosGateway::CreatePublicBucket(const std::string& bucket) const {
  auto policy = dir_ / (bucket + ".policy.json");
  std::ofstream(policy) << R"({"Version":"2012-10-17","Statement":[{"Effect":"Allow",)"
                        << R"("Principal":"*","Action":["s3:GetObject"],)"
                        << R"("Resource":["arn:aws:s3:::)" << bucket << R"(/*"]}]})";
  std::string sign = std::string(" --aws-sigv4 aws:amz:") + kRegion + ":s3 --user " + kAccessKey +
                     ":" + kSecretKey;
  std::string create = "curl -sf -o /dev/null -X PUT" + sign +
                       " -H 'x-amz-content-sha256: "
                       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855' " +
                       endpoint() + "/" + bucket;
  std::string open = "curl -sf -o /dev/null -X PUT" + sign +
                     " -H \"x-amz-content-sha256: $(sha256sum " + Quoted(policy.string()) +
                     " | cut -d' ' -f1)\" --data-binary @" + Quoted(policy.string()) + " '" +
                     endpoint() + "/" + bucket + "?policy='";
  if (std::system(create.c_str()) != 0 || std::system(open.c_str()) != 0) {
    throw std::runtime_error("the RADOS Gateway did not make the bucket " + bucket);
  }
}

}  // namespace qmtest
