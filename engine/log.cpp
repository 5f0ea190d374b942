#include "engine/log.h"

#include <execinfo.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/log_console.h"
#include "engine/process_state.h"

namespace engine {

namespace {

struct LogState {
  std::mutex mutex;
  std::map<int, Log::Listener> listeners;
  int next_id = 1;
  std::array<StackTraceLogType, 5> stack_traces{
      StackTraceLogType::ScriptOnly, StackTraceLogType::ScriptOnly, StackTraceLogType::ScriptOnly,
      StackTraceLogType::ScriptOnly, StackTraceLogType::ScriptOnly};
  bool console = true;
  std::mutex symbols_mutex;
  std::unordered_map<void*, std::string> symbols;
};

LogState& State() {
  static LogState state;
  return state;
}

// A test binary runs many starts in one process; each begins with the log's switches at their
// defaults and without the listeners an earlier test left. Ids keep counting, so that an old id
// never removes a new listener.
[[maybe_unused]] const bool kResetWithTheProcess = OnProcessReset([] {
  LogState& state = State();
  std::lock_guard lock(state.mutex);
  state.listeners.clear();
  state.stack_traces.fill(StackTraceLogType::ScriptOnly);
  state.console = true;
});

// The trace starts at `caller`, the return address into the code that called the public entry
// point, so the log's own frames are left out however the compiler laid them out (inlined or
// tail-called). Should the address not be found, every frame is kept.
std::vector<void*> CaptureFrames(void* caller) {
  std::array<void*, 32> frames{};
  auto end = frames.begin() + backtrace(frames.data(), static_cast<int>(frames.size()));
  auto first = std::find(frames.begin(), end, caller);
  return std::vector<void*>(first == end ? frames.begin() : first, end);
}

void Write(LogType type, std::string_view message, void* caller) {
  LogState& state = State();
  StackTraceLogType trace_type;
  bool console;
  {
    std::lock_guard lock(state.mutex);
    trace_type = state.stack_traces[static_cast<std::size_t>(type)];
    console = state.console;
    if (console) WriteConsoleLine(type, message);
  }
  std::map<int, Log::Listener> listeners;
  {
    std::lock_guard lock(state.mutex);
    listeners = state.listeners;
  }
  // Only listeners see a trace, so none is taken without them.
  StackTrace trace = trace_type == StackTraceLogType::None || listeners.empty()
                         ? StackTrace()
                         : StackTrace(CaptureFrames(caller));
  std::string text(message);
  for (const auto& [id, listener] : listeners) listener(text, trace, type);
}

}  // namespace

// Symbol texts by return address, kept for the process: the lookup behind each text walks a
// library's symbol table, and log calls from the same places repeat the same frames.
const std::string& StackTrace::text() const {
  if (text_) return *text_;
  LogState& state = State();
  std::string trace;
  std::lock_guard lock(state.symbols_mutex);
  for (void* frame : frames_) {
    auto found = state.symbols.find(frame);
    if (found == state.symbols.end()) {
      char** text = backtrace_symbols(&frame, 1);
      found = state.symbols.emplace(frame, text != nullptr ? text[0] : "?").first;
      std::free(text);
    }
    trace += found->second;
    trace += '\n';
  }
  text_ = std::move(trace);
  return *text_;
}

// Out of line, so that the return address is the caller's.
[[gnu::noinline]] void Log::Info(std::string_view message) {
  Write(LogType::Log, message, __builtin_return_address(0));
}
[[gnu::noinline]] void Log::Warning(std::string_view message) {
  Write(LogType::Warning, message, __builtin_return_address(0));
}
[[gnu::noinline]] void Log::Error(std::string_view message) {
  Write(LogType::Error, message, __builtin_return_address(0));
}
[[gnu::noinline]] void Log::Exception(const std::exception& error) {
  Write(LogType::Exception, error.what(), __builtin_return_address(0));
}
[[gnu::noinline]] void Log::Exception(std::string_view message) {
  Write(LogType::Exception, message, __builtin_return_address(0));
}

void Log::SetStackTraceLogType(LogType type, StackTraceLogType stackTrace) {
  std::lock_guard lock(State().mutex);
  State().stack_traces[static_cast<std::size_t>(type)] = stackTrace;
}

StackTraceLogType Log::GetStackTraceLogType(LogType type) {
  std::lock_guard lock(State().mutex);
  return State().stack_traces[static_cast<std::size_t>(type)];
}

int Log::AddListener(Listener listener) {
  std::lock_guard lock(State().mutex);
  int id = State().next_id++;
  State().listeners.emplace(id, std::move(listener));
  return id;
}

void Log::RemoveListener(int id) {
  std::lock_guard lock(State().mutex);
  State().listeners.erase(id);
}

void Log::SetConsoleOutput(bool on) {
  std::lock_guard lock(State().mutex);
  State().console = on;
}

}  // namespace engine
