// ChildProcess: a program run in its own process for crash tests, with its standard output and
// standard error read line by line through one pipe, so that a test can wait for a line, kill
// the process with SIGKILL at a chosen moment, and collect its exit status.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

class ChildProcess {
 public:
  // Starts `argv[0]` (a path) with the arguments; throws std::runtime_error when it cannot.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();  // kills a process that still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Reads lines until one satisfies `match` (true), the output ends or `timeout` passes (false).
  bool WaitForLine(const std::function<bool(const std::string&)>& match,
                   std::chrono::milliseconds timeout);
  // Sends SIGKILL (if the process still runs) and reaps it.
  void Kill();
  // Reads the rest of the output and waits for the exit, killing the process after `timeout`.
  // Returns the exit code, or nothing when it was killed or died of a signal.
  std::optional<int> Wait(std::chrono::milliseconds timeout);

  pid_t pid() const { return pid_; }
  // Every line read so far, joined with newlines.
  std::string output() const;

 private:
  // Reads what is available within `timeout`; false once the output has ended.
  bool ReadSome(std::chrono::milliseconds timeout);
  void Reap(bool block);

  pid_t pid_ = -1;
  int fd_ = -1;
  bool ended_ = false;
  bool reaped_ = false;
  int status_ = 0;
  std::string pending_;
  std::vector<std::string> lines_;
  std::size_t scanned_ = 0;
};

}  // namespace qmtest
