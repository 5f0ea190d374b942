// The engine log: information, warning, error and exception entries, a stack-trace setting per
// level, and a log-message event that listeners subscribe to. Lines go to the console back end
// (engine/log_console.h). Any thread may log; listeners run on the logging thread.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

enum class LogType { Error, Assert, Warning, Log, Exception };
enum class StackTraceLogType { None, ScriptOnly, Full };

// The stack of one log entry. Its frames are taken when the entry is made; their text, one
// symbolized frame a line, is made when a listener first asks for it, because looking symbols
// up costs far more than walking the stack and most listeners never read it.
class StackTrace {
 public:
  StackTrace() = default;
  explicit StackTrace(std::vector<void*> frames) : frames_(std::move(frames)) {}
  // Empty for an entry whose level takes no trace.
  const std::string& text() const;

 private:
  std::vector<void*> frames_;
  mutable std::optional<std::string> text_;
};

class Log {
 public:
  using Listener =
      std::function<void(const std::string& message, const StackTrace& stackTrace, LogType type)>;

  static void Info(std::string_view message);
  static void Warning(std::string_view message);
  static void Error(std::string_view message);
  static void Exception(const std::exception& error);
  static void Exception(std::string_view message);

  static void SetStackTraceLogType(LogType type, StackTraceLogType stackTrace);
  static StackTraceLogType GetStackTraceLogType(LogType type);

  // Subscribes to every entry; returns an id for RemoveListener.
  static int AddListener(Listener listener);
  static void RemoveListener(int id);

  // Whether entries are also written to the process's standard error (default on).
  static void SetConsoleOutput(bool on);
};

}  // namespace engine
