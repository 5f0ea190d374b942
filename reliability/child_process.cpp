/*
 * Runs a program with its standard output and error joined in one pipe and splits what it writes
 * into lines. Output is read only while a caller waits: WaitForLine and Wait both pull it in
 * through ReadSome. Reap records the end status once, Wait turns it into a result, and the
 * destructor kills a child that has not been reaped.
 */
#include "reliability/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace qmtest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // execv needs the closing null pointer; it takes the first argument as a path, without a search.
  args.push_back(nullptr);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  Kill();
  if (fd_ >= 0) ::close(fd_);
}

// True can also mean that nothing came in time; false means the output has ended.
bool ChildProcess::ReadSome(std::chrono::milliseconds timeout) {
  if (ended_) return false;
  pollfd poll_fd{fd_, POLLIN, 0};
  int ready = ::poll(&poll_fd, 1, static_cast<int>(timeout.count()));
  if (ready <= 0) return true;
  char buffer[4096];
  ssize_t n = ::read(fd_, buffer, sizeof buffer);
  if (n <= 0) {
    ended_ = true;
    // A last line without a newline still counts as a line once the output ends.
    if (!pending_.empty()) lines_.push_back(std::move(pending_));
    pending_.clear();
    return false;
  }
  pending_.append(buffer, static_cast<std::size_t>(n));
  std::size_t newline = pending_.find('\n');
  while (newline != std::string::npos) {
    lines_.push_back(pending_.substr(0, newline));
    pending_.erase(0, newline + 1);
    newline = pending_.find('\n');
  }
  return true;
}

bool ChildProcess::WaitForLine(const std::function<bool(const std::string&)>& match,
                               std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // scanned_ keeps its place between calls, so a line is offered to a matcher at most once.
    for (; scanned_ < lines_.size(); ++scanned_) {
      if (match(lines_[scanned_])) {
        ++scanned_;
        return true;
      }
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (!ReadSome(std::min(left, std::chrono::milliseconds(50))) && scanned_ == lines_.size()) {
      return false;
    }
  }
}

void ChildProcess::Reap(bool block) {
  if (reaped_ || pid_ <= 0) return;
  pid_t done = ::waitpid(pid_, &status_, block ? 0 : WNOHANG);
  if (done == pid_) reaped_ = true;
}

void ChildProcess::Kill() {
  // Once reaped, the pid may belong to another process and must not be signalled.
  if (pid_ <= 0 || reaped_) return;
  ::kill(pid_, SIGKILL);
  Reap(true);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!reaped_) {
    // Reading while waiting keeps the child from blocking on a full pipe.
    ReadSome(std::chrono::milliseconds(20));
    Reap(false);
    if (!reaped_ && std::chrono::steady_clock::now() > deadline) Kill();
  }
  // The output ends when the last writer closes it; a descendant may hold it a while longer.
  auto drain_until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (ReadSome(std::chrono::milliseconds(10)) &&
         std::chrono::steady_clock::now() < drain_until) {
  }
  // A child ended by a signal, as Kill does, has no exit code.
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  return std::nullopt;
}

std::string ChildProcess::output() const {
  std::string text;
  for (const auto& line : lines_) text += line + "\n";
  return text + pending_;
}

}  // namespace qmtest
