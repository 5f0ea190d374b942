// The log's console back end: one line on the process's standard error for each entry, marked
// with its level. The one implementation we ship writes through spdlog
// (engine/drivers/log_console_spdlog.cpp); an engine with a console of its own replaces that file.
// The log calls it under its lock, one entry at a time.
#pragma once

#include <string_view>

#include "engine/log.h"

namespace engine {

void WriteConsoleLine(LogType type, std::string_view message);

}  // namespace engine
