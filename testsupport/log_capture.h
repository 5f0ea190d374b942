// Records engine log entries while it lives, for assertions on what was logged.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/log.h"

namespace qmtest {

class LogCapture {
 public:
  struct Entry {
    std::string message;
    std::string stackTrace;
    engine::LogType type;
  };
  LogCapture();
  ~LogCapture();
  std::vector<Entry> entries() const;
  std::vector<std::string> messages(engine::LogType type) const;
  int count(engine::LogType type) const;

 private:
  int id_;
  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
};

}  // namespace qmtest
