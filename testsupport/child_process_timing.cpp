#include "testsupport/child_process_timing.h"

#include <sys/wait.h>
#include <unistd.h>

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
  if (child < 0 || ::read(pipe_fds[0], &value, sizeof value) != sizeof value) value = -1;
  ::close(pipe_fds[0]);
  if (child > 0) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  return value;
}

}  // namespace qmtest
