/*
 * Runs work in another process and brings its result back through a pipe. One way forks and sends
 * a single double as raw bytes; the other spawns the running executable again and collects its
 * standard output as text. Both close the parent's write end before reading, so that the child's
 * exit ends the read, and both reap the child.
 */
#include "testsupport/child_process_timing.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace qmtest {

double ValueFromChild(const std::function<double()>& run) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    double value = run();
    ssize_t written = ::write(pipe_fds[1], &value, sizeof value);
    // No exit handlers: the child's state belongs to the parent's copy of it.
    ::_exit(written == sizeof value ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  double value = -1;
  // A short read means the child ended without a full answer; a failed fork takes the same path to
  // -1 and leaves nothing to wait for.
  if (child < 0 || ::read(pipe_fds[0], &value, sizeof value) != sizeof value) value = -1;
  ::close(pipe_fds[0]);
  if (child > 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return value;
}

std::optional<std::string> OutputOfFreshProcess(const std::vector<std::string>& arguments) {
  std::string self = "/proc/self/exe";
  std::vector<char*> argv{self.data()};
  // argv points into these strings, so they are all copied before the first pointer is taken and
  // live until the spawn.
  std::vector<std::string> copies = arguments;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::string output;
  // The output is drained before waitpid: a child that wrote more than the pipe holds would
  // otherwise block and never exit.
  if (spawned == 0) {
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(pipe_fds[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return output;
}

}  // namespace qmtest
