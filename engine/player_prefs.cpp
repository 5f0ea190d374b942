/*
 * Forwards each call to the current player's PrefsStore, so a player must be running; otherwise
 * Player::Current throws std::logic_error.
 */
#include "engine/player_prefs.h"

#include "engine/player.h"

namespace engine {

int PlayerPrefs::GetInt(const std::string& key, int defaultValue) {
  auto value = Player::Current().prefs().Get(key);
  if (!value) return defaultValue;
  // get_if yields null when the key holds text, so a type mismatch gives the default rather than
  // an exception.
  if (const int* number = std::get_if<int>(&*value)) return *number;
  return defaultValue;
}

void PlayerPrefs::SetInt(const std::string& key, int value) {
  Player::Current().prefs().Set(key, value);
}

std::string PlayerPrefs::GetString(const std::string& key, const std::string& defaultValue) {
  auto value = Player::Current().prefs().Get(key);
  if (!value) return defaultValue;
  if (const auto* text = std::get_if<std::string>(&*value)) return *text;
  return defaultValue;
}

void PlayerPrefs::SetString(const std::string& key, const std::string& value) {
  Player::Current().prefs().Set(key, value);
}

// True for a value of either type; a key deleted but not yet saved already counts as absent.
bool PlayerPrefs::HasKey(const std::string& key) {
  return Player::Current().prefs().Get(key).has_value();
}

void PlayerPrefs::DeleteKey(const std::string& key) {
  Player::Current().prefs().Delete(key);
}

void PlayerPrefs::Save() {
  Player::Current().prefs().Save();
}

}  // namespace engine
