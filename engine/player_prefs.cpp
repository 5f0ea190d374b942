#include "engine/player_prefs.h"

#include <sqlite3.h>

#include <stdexcept>

#include "engine/player.h"

namespace engine {

namespace {

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail("prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* get() { return stmt_; }
  [[noreturn]] void Fail(const char* what) {
    throw PrefsError(std::string("stored settings: ") + what + ": " + sqlite3_errmsg(db_));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

void Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error != nullptr ? error : "unknown error";
    sqlite3_free(error);
    throw PrefsError("stored settings: " + message);
  }
}

}  // namespace

PrefsStore::PrefsStore(std::filesystem::path file) : file_(std::move(file)) {}

PrefsStore::~PrefsStore() {
  if (db_ != nullptr) sqlite3_close(db_);
}

void PrefsStore::Open() {
  if (db_ != nullptr) return;
  std::filesystem::create_directories(file_.parent_path());
  if (sqlite3_open(file_.c_str(), &db_) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw PrefsError("stored settings: cannot open " + file_.string() + ": " + message);
  }
  Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  Exec(db_,
       "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY, int_value INTEGER, "
       "text_value TEXT)");
}

std::optional<PrefsStore::Value> PrefsStore::Get(const std::string& key) {
  if (auto it = pending_.find(key); it != pending_.end()) return it->second;
  Open();
  Statement select(db_, "SELECT int_value, text_value FROM prefs WHERE key = ?1");
  sqlite3_bind_text(select.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
  int rc = sqlite3_step(select.get());
  if (rc == SQLITE_DONE) return std::nullopt;
  if (rc != SQLITE_ROW) select.Fail("read");
  if (sqlite3_column_type(select.get(), 1) == SQLITE_TEXT) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(select.get(), 1));
    return Value(
        std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(select.get(), 1))));
  }
  return Value(sqlite3_column_int(select.get(), 0));
}

void PrefsStore::Set(const std::string& key, Value value) {
  pending_[key] = std::move(value);
}

void PrefsStore::Delete(const std::string& key) {
  pending_[key] = std::nullopt;
}

void PrefsStore::Save() {
  if (pending_.empty()) return;
  Open();
  Exec(db_, "BEGIN IMMEDIATE");
  try {
    Statement upsert(db_,
                     "INSERT INTO prefs (key, int_value, text_value) VALUES (?1, ?2, ?3) "
                     "ON CONFLICT(key) DO UPDATE SET int_value = ?2, text_value = ?3");
    Statement remove(db_, "DELETE FROM prefs WHERE key = ?1");
    for (const auto& [key, value] : pending_) {
      Statement& stmt = value ? upsert : remove;
      sqlite3_reset(stmt.get());
      sqlite3_clear_bindings(stmt.get());
      sqlite3_bind_text(stmt.get(), 1, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
      if (value) {
        if (const int* number = std::get_if<int>(&*value)) {
          sqlite3_bind_int(stmt.get(), 2, *number);
          sqlite3_bind_null(stmt.get(), 3);
        } else {
          const auto& text = std::get<std::string>(*value);
          sqlite3_bind_null(stmt.get(), 2);
          sqlite3_bind_text(stmt.get(), 3, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT);
        }
      }
      if (sqlite3_step(stmt.get()) != SQLITE_DONE) stmt.Fail("write");
    }
    Exec(db_, "COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  pending_.clear();
}

int PlayerPrefs::GetInt(const std::string& key, int defaultValue) {
  auto value = Player::Current().prefs().Get(key);
  if (!value) return defaultValue;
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
