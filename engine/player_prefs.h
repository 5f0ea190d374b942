// Stored settings (key-value preferences) kept in an SQLite file in the persistent data
// directory. Values set are held in memory until Save, which commits them durably in one
// transaction: a value saved survives a crash right after Save returns. Main thread only.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

struct sqlite3;

namespace engine {

// The stored settings cannot be opened, read or written.
class PrefsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class PlayerPrefs {
 public:
  // Works on the current player's store.
  static int GetInt(const std::string& key, int defaultValue = 0);
  static void SetInt(const std::string& key, int value);
  static std::string GetString(const std::string& key, const std::string& defaultValue = {});
  static void SetString(const std::string& key, const std::string& value);
  static bool HasKey(const std::string& key);
  static void DeleteKey(const std::string& key);
  static void Save();
};

// The store behind PlayerPrefs; one per player.
class PrefsStore {
 public:
  using Value = std::variant<int, std::string>;
  explicit PrefsStore(std::filesystem::path file);
  ~PrefsStore();

  std::optional<Value> Get(const std::string& key);
  void Set(const std::string& key, Value value);
  void Delete(const std::string& key);
  // Commits every pending change; throws PrefsError when the file cannot be written.
  void Save();

 private:
  void Open();
  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::map<std::string, std::optional<Value>> pending_;  // nullopt: deleted
};

}  // namespace engine
