// Stored settings (key-value preferences) of the current player, kept by its PrefsStore
// (engine/prefs_store.h) in the persistent data directory. Values set are held in memory until
// Save, which commits them durably in one step: a value saved survives a crash right after Save
// returns. Failures of the store throw PrefsError. Main thread only.
#pragma once

#include <string>

#include "engine/prefs_store.h"

namespace engine {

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

}  // namespace engine
