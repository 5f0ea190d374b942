// MemoryPrefsStore: stored settings kept in a map that outlives the store, as a replacement back
// end a test hands in through PlayerSettings::prefs; the map plays the part of the disk, so a
// store opened again on it sees what was saved and nothing else.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "engine/prefs_store.h"

namespace qmtest {

class MemoryPrefsStore final : public engine::PrefsStore {
 public:
  using Saved = std::map<std::string, Value>;
  explicit MemoryPrefsStore(std::shared_ptr<Saved> saved) : saved_(std::move(saved)) {}

  std::optional<Value> Get(const std::string& key) override {
    if (auto change = pending_.find(key); change != pending_.end()) return change->second;
    if (auto value = saved_->find(key); value != saved_->end()) return value->second;
    return std::nullopt;
  }
  void Set(const std::string& key, Value value) override { pending_[key] = std::move(value); }
  void Delete(const std::string& key) override { pending_[key] = std::nullopt; }
  void Save() override {
    for (auto& [key, value] : pending_) {
      if (value) {
        (*saved_)[key] = *value;
      } else {
        saved_->erase(key);
      }
    }
    pending_.clear();
  }

 private:
  std::shared_ptr<Saved> saved_;
  std::map<std::string, std::optional<Value>> pending_;
};

}  // namespace qmtest
