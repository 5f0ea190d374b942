/*
 * Lists a module's types by loading it in a forked child and reading the answer back through a
 * pipe. The child turns the result of the load into lines of text, writes them and leaves through
 * _exit; the parent collects the text until end of file or the deadline, reaps the child and
 * parses what came. A load error travels as an E line, while the parent itself recognises a
 * timeout or a fatal signal; callers get a CodeModuleError in each case.
 */
#include "engine/code_module_probe.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace engine {

namespace {

// The child's answer: "T name" per type and "M name" per method of the type before it, or one
// line "E reason". Names come from C strings, so they hold no newline only by convention; a name
// with one is reported as malformed rather than misread.
std::string ListingText(std::span<const std::uint8_t> bytes) {
  // The text is built whole before it is sent, so a bad name found late replaces the list instead
  // of following half of it.
  try {
    Handle<CodeModule> module = CodeModule::Load(bytes);
    std::string text;
    for (const auto& type : module->types()) {
      if (type.fullName().find('\n') != std::string::npos) {
        return "E code module: a listed type name holds a line break\n";
      }
      text += "T " + type.fullName() + "\n";
      for (const auto& method : type.methods()) {
        if (method.name().find('\n') != std::string::npos) {
          return "E code module: a listed method name holds a line break\n";
        }
        text += "M " + method.name() + "\n";
      }
    }
    return text;
  } catch (const std::exception& error) {
    std::string reason = error.what();
    // ParseListing throws at the first E line, so a break inside the reason would cut the message
    // short there.
    for (auto& c : reason) {
      if (c == '\n') c = ' ';
    }
    return "E " + reason + "\n";
  }
}

// A write may take part of the text or be interrupted by a signal, so the loop goes on from
// `done`; on other errors it gives up.
void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

// The lines "T A.B" and "M Run" give type A.B with method Run; an M line before the first T is
// refused, and empty text gives an empty list.
std::vector<ListedCodeType> ParseListing(const std::string& text) {
  std::vector<ListedCodeType> types;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) throw CodeModuleError("code module: the listing was cut short");
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.rfind("E ", 0) == 0) throw CodeModuleError(line.substr(2));
    if (line.rfind("T ", 0) == 0) {
      types.push_back({line.substr(2), {}});
    } else if (line.rfind("M ", 0) == 0 && !types.empty()) {
      types.back().methods.push_back(line.substr(2));
    } else {
      throw CodeModuleError("code module: the listing could not be read");
    }
  }
  return types;
}

}  // namespace

std::vector<ListedCodeType> ProbeCodeModule(std::span<const std::uint8_t> bytes,
                                            double timeoutSeconds) {
  int fds[2];
  if (::pipe(fds) != 0) {
    throw CodeModuleError(std::string("code module: no pipe for the probe: ") +
                          std::strerror(errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    throw CodeModuleError(std::string("code module: cannot start the probe: ") +
                          std::strerror(errno));
  }
  // The load count and other memory the module changes belong to the child's copy of the process.
  // Each side closes the pipe end it does not use: with the parent's write end still open, read
  // would not see end of file when the child is done.
  if (pid == 0) {
    ::close(fds[0]);
    WriteAll(fds[1], ListingText(bytes));
    ::close(fds[1]);
    // No destructors or exit handlers of the parent's state run in the child.
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  bool timed_out = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  char buffer[4096];
  while (true) {
    // Recomputed on each pass, so the limit covers the whole exchange and not a single wait. The
    // cast drops fractions: 0.9 ms left becomes 0 and counts as timed out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    pollfd waiting{.fd = fds[0], .events = POLLIN};
    int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      timed_out = ready == 0;
      break;
    }
    ssize_t n = ::read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  // A hung child has to be killed first, or the waitpid below would block on it.
  if (timed_out) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Tested before WIFSIGNALED, since the SIGKILL sent above would otherwise be reported as a
  // crash.
  if (timed_out) {
    throw CodeModuleError("code module: loading it took longer than " +
                          std::to_string(static_cast<int>(timeoutSeconds)) + " s");
  }
  if (WIFSIGNALED(status)) {
    throw CodeModuleError("code module: loading it crashed the probe (signal " +
                          std::to_string(WTERMSIG(status)) + ")");
  }
  return ParseListing(text);
}

}  // namespace engine
