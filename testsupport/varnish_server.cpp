#include "testsupport/varnish_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "testsupport/nginx_server.h"

namespace qmtest {

namespace fs = std::filesystem;

namespace {

constexpr const char* kVarnishd = "/usr/sbin/varnishd";

// A string literal of VCL: the long form, which takes any character but its closing mark.
std::string VclString(const std::string& text) {
  return "{\"" + text + "\"}";
}

}  // namespace

VarnishServer::VarnishServer(const fs::path& workDir, int originPort, Options options)
    : workDir_(workDir), port_(FreeLoopbackPort()) {
  if (!fs::exists(kVarnishd)) throw std::runtime_error("varnishd is not installed");
  fs::create_directories(workDir);
  std::string vcl = "vcl 4.1;\nbackend origin { .host = \"127.0.0.1\"; .port = \"" +
                    std::to_string(originPort) + "\"; }\nsub vcl_backend_response {\n";
  bool first = true;
  for (const auto& rule : options.rules) {
    vcl += std::string(first ? "  if" : "  elsif") + " (bereq.url ~ " + VclString(rule.urlPattern) +
           ") {\n    set beresp.ttl = " + std::to_string(rule.ttlSeconds) + "s;\n  }\n";
    first = false;
  }
  std::string fallback = "set beresp.ttl = " + std::to_string(options.defaultTtlSeconds) + "s;";
  vcl += first ? "  " + fallback + "\n" : "  else {\n    " + fallback + "\n  }\n";
  // No grace: an expired answer is fetched again, not served while it is.
  vcl += "  set beresp.grace = 0s;\n  return (deliver);\n}\n";
  Start(vcl);
}

VarnishServer::VarnishServer(const fs::path& workDir, int originPort, const fs::path& vclFile)
    : workDir_(workDir), port_(FreeLoopbackPort()) {
  if (!fs::exists(kVarnishd)) throw std::runtime_error("varnishd is not installed");
  fs::create_directories(workDir);
  std::ifstream in(vclFile);
  std::stringstream rules;
  rules << in.rdbuf();
  std::string vcl = std::regex_replace(
      rules.str(), std::regex(R"(backend origin \{[^}]*\})"),
      "backend origin { .host = \"127.0.0.1\"; .port = \"" + std::to_string(originPort) + "\"; }");
  if (vcl == rules.str()) {
    throw std::runtime_error(vclFile.string() +
                             " names no \"backend origin\" to point at the origin");
  }
  Start(vcl);
}

void VarnishServer::Start(const std::string& vcl) {
  const fs::path& workDir = workDir_;
  std::ofstream(workDir / "edge.vcl") << vcl;

  const std::string listen = "127.0.0.1:" + std::to_string(port_);
  const std::string vclFile = (workDir / "edge.vcl").string();
  const std::string work = (workDir / "work").string();
  // Without a jail varnish keeps the test's user, so it reads the test's private folders.
  pid_ = ::fork();
  const std::string log = (workDir / "varnishd.log").string();
  if (pid_ == 0) {
    // Its console chatter goes to a log file of its own, not into the test's output.
    std::FILE* out = std::freopen(log.c_str(), "w", stdout);
    if (out != nullptr) ::dup2(::fileno(stdout), STDERR_FILENO);
    ::execl(kVarnishd, "varnishd", "-F", "-a", listen.c_str(), "-f", vclFile.c_str(), "-n",
            work.c_str(), "-s", "malloc,32m", "-T", "127.0.0.1:0", "-j", "none", nullptr);
    ::_exit(127);
  }
  for (int i = 0; i < 1000; ++i) {
    std::string probe = "curl -s -o /dev/null " + url() + "/.varnish-ready-probe";
    if (std::system(probe.c_str()) == 0) {
      // The probe's answer is kept like any other; it names no file of a root.
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  throw std::runtime_error("varnish did not answer on " + listen);
}

VarnishServer::~VarnishServer() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

void VarnishServer::Ban(const std::string& urlPattern) {
  // Each word a separate argument, which varnishadm quotes for the management interface; there a
  // backslash starts an escape, so the pattern's own are doubled.
  std::string escaped;
  for (char c : urlPattern) escaped += c == '\\' ? std::string("\\\\") : std::string(1, c);
  std::string command = "varnishadm -n '" + (workDir_ / "work").string() + "' ban req.url '~' '" +
                        escaped + "' >/dev/null";
  if (std::system(command.c_str()) != 0) {
    throw std::runtime_error("varnishadm could not ban " + urlPattern);
  }
}

}  // namespace qmtest
