// The stored-settings back end: the few operations PlayerPrefs needs, and the one implementation
// we ship (SQLite, engine/drivers/prefs_store_sqlite.cpp). An engine that keeps settings elsewhere
// hands its own store in as PlayerSettings::prefs; testsupport/prefs_store_contract.h holds the
// tests such a store passes.
//
// Values set or deleted are seen by Get at once and held in memory until Save, which commits them
// all or none: a value saved survives a crash right after Save returns. One store per player;
// main thread only.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

namespace engine {

// The stored settings cannot be opened, read or written.
class PrefsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PrefsStore {
 public:
  using Value = std::variant<int, std::string>;
  virtual ~PrefsStore() = default;

  // The value under `key`, a pending change first; nothing when there is none. Throws PrefsError
  // when the store cannot be read.
  virtual std::optional<Value> Get(const std::string& key) = 0;
  virtual void Set(const std::string& key, Value value) = 0;
  virtual void Delete(const std::string& key) = 0;
  // Commits every pending change. Throws PrefsError when the store cannot be written; the changes
  // then stay pending and the stored ones stay as they were.
  virtual void Save() = 0;

  // The store kept in `file`, which is created, with its directory, at the first read or save.
  static std::unique_ptr<PrefsStore> OpenFile(std::filesystem::path file);
};

}  // namespace engine
