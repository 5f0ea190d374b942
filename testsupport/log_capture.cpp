/*
 * Registers a listener with the engine log for the object's lifetime and stores a copy of each
 * entry, which the accessors read under the same mutex.
 */
#include "testsupport/log_capture.h"

namespace qmtest {

LogCapture::LogCapture() {
  id_ = engine::Log::AddListener(
      [this](const std::string& message, const engine::StackTrace& trace, engine::LogType type) {
        std::lock_guard lock(mutex_);
        entries_.push_back(Entry{message, trace.text(), type});
      });
}

// Unregistering happens before the members are destroyed, since the listener uses both mutex_ and
// entries_ through `this`.
LogCapture::~LogCapture() {
  engine::Log::RemoveListener(id_);
}

std::vector<LogCapture::Entry> LogCapture::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

std::vector<std::string> LogCapture::messages(engine::LogType type) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& entry : entries_) {
    if (entry.type == type) out.push_back(entry.message);
  }
  return out;
}

int LogCapture::count(engine::LogType type) const {
  return static_cast<int>(messages(type).size());
}

}  // namespace qmtest
