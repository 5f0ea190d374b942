// The spdlog back end of the log's console: a colour logger on standard error that writes every
// level, made at the first line.
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <memory>

#include "engine/log_console.h"

namespace engine {

namespace {

std::shared_ptr<spdlog::logger> MakeLogger() {
  auto logger = spdlog::stderr_color_mt("player");
  logger->set_pattern("%^[%l]%$ %v");
  logger->set_level(spdlog::level::trace);
  return logger;
}

}  // namespace

void WriteConsoleLine(LogType type, std::string_view message) {
  static const std::shared_ptr<spdlog::logger> logger = MakeLogger();
  switch (type) {
    case LogType::Log:
      logger->info("{}", message);
      break;
    case LogType::Warning:
      logger->warn("{}", message);
      break;
    case LogType::Error:
    case LogType::Assert:
      logger->error("{}", message);
      break;
    case LogType::Exception:
      logger->critical("{}", message);
      break;
  }
}

}  // namespace engine
