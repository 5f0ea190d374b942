// The SQLite back end of the stored settings: one table of keys with an integer or a text value,
// in write-ahead mode with full synchronisation, so a committed save is on disk when it returns.
#include <sqlite3.h>

#include <map>

#include "engine/log.h"
#include "engine/path_text.h"
#include "engine/prefs_store.h"
#include "engine/safe_write.h"

namespace engine {

namespace {

// `file` + `suffix`, numbered when that name is taken, so an earlier damaged copy stays too.
std::filesystem::path FreeNameBeside(const std::filesystem::path& file, const std::string& suffix) {
  std::filesystem::path candidate = file.string() + suffix;
  std::error_code error;
  for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(candidate, error)); ++n) {
    candidate = file.string() + suffix + "-" + std::to_string(n);
  }
  return candidate;
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) Fail("prepare");
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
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

class SqlitePrefsStore final : public PrefsStore {
 public:
  explicit SqlitePrefsStore(std::filesystem::path file) : file_(std::move(file)) {}
  ~SqlitePrefsStore() override {
    if (db_ != nullptr) sqlite3_close(db_);
  }
  SqlitePrefsStore(const SqlitePrefsStore&) = delete;
  SqlitePrefsStore& operator=(const SqlitePrefsStore&) = delete;

  std::optional<Value> Get(const std::string& key) override;
  void Set(const std::string& key, Value value) override { pending_[key] = std::move(value); }
  void Delete(const std::string& key) override { pending_[key] = std::nullopt; }
  void Save() override;

 private:
  // Opens the store; a damaged file is moved aside and a new store made.
  void Open();
  // Opens the file as it is: "" when it opened, else why it is no database. Throws PrefsError
  // for a failure that says nothing about the file's content.
  std::string TryOpen();

  std::filesystem::path file_;
  sqlite3* db_ = nullptr;
  std::map<std::string, std::optional<Value>> pending_;  // nullopt: deleted
};

void SqlitePrefsStore::Open() {
  if (db_ != nullptr) return;
  CreateDirectoriesDurably(file_.parent_path());
  std::string damage = TryOpen();
  if (damage.empty()) return;
  // Settings that cannot be read must not stop every start; the damaged file stays for the
  // user, beside the new store, with its journal files so none of them is applied to the new one.
  std::filesystem::path kept = FreeNameBeside(file_, ".damaged");
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::filesystem::path from = file_.string() + suffix;
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(from, error))) continue;
    std::filesystem::rename(from, kept.string() + suffix, error);
    if (error) {
      throw PrefsError("stored settings: " + file_.string() + " is damaged (" + damage +
                       ") and cannot be moved aside: " + error.message());
    }
  }
  Log::Warning("stored settings: " + file_.string() + " is damaged (" + damage +
               "); it is kept as " + kept.string() + " and a new store is made");
  damage = TryOpen();
  if (!damage.empty()) {
    throw PrefsError("stored settings: cannot make a new store " + file_.string() + ": " + damage);
  }
}

std::string SqlitePrefsStore::TryOpen() {
  std::error_code error;
  auto status = std::filesystem::symlink_status(file_, error);
  if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    return "it is not a regular file";
  }
  if (sqlite3_open(PathText(file_).c_str(), &db_) != SQLITE_OK) {
    std::string message = sqlite3_errmsg(db_);
    sqlite3_close(db_);
    db_ = nullptr;
    throw PrefsError("stored settings: cannot open " + file_.string() + ": " + message);
  }
  int rc = sqlite3_exec(db_,
                        "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; "
                        "CREATE TABLE IF NOT EXISTS prefs (key TEXT PRIMARY KEY, int_value "
                        "INTEGER, text_value TEXT)",
                        nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) return {};
  std::string message = sqlite3_errmsg(db_);
  sqlite3_close(db_);
  db_ = nullptr;
  // Only a file that is not a database is damage; anything else (a full disk, a lock, no
  // permission) may pass and is the caller's error, with the file left alone.
  if ((rc & 0xff) == SQLITE_NOTADB || (rc & 0xff) == SQLITE_CORRUPT) return message;
  throw PrefsError("stored settings: cannot open " + file_.string() + ": " + message);
}

std::optional<PrefsStore::Value> SqlitePrefsStore::Get(const std::string& key) {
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

void SqlitePrefsStore::Save() {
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

}  // namespace

std::unique_ptr<PrefsStore> PrefsStore::OpenFile(std::filesystem::path file) {
  return std::make_unique<SqlitePrefsStore>(std::move(file));
}

}  // namespace engine
