// The engine log: information, warning, error and exception entries, a stack-trace setting per
// level, and a log-message event that listeners subscribe to. Lines are written through spdlog.
// Any thread may log; listeners run on the logging thread.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace engine {

enum class LogType { Error, Assert, Warning, Log, Exception };
enum class StackTraceLogType { None, ScriptOnly, Full };

class Log {
 public:
  using Listener =
      std::function<void(const std::string& message, const std::string& stackTrace, LogType type)>;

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
