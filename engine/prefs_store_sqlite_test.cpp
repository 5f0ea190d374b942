#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/prefs_store.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(PrefsStore, AFailedSaveKeepsItsChangesPendingForTheNextSave) {
  qmtest::TempDir dir;
  // A file where the store's directory should be makes the first save fail.
  std::ofstream(dir / "data") << "in the way";
  // Opening succeeds even with the path blocked; the failure is expected from Save.
  auto store = engine::PrefsStore::OpenFile(dir / "data" / "prefs.sqlite");
  store->Set("version", 3);
  store->Set("name", std::string("value"));
  store->Delete("gone");
  EXPECT_ANY_THROW(store->Save());
  EXPECT_EQ(store->Get("version"), engine::PrefsStore::Value(3));

  // Nothing is set again here: Save has to create the directory and write the two values from what
  // it still holds.
  std::filesystem::remove(dir / "data");
  store->Save();
  auto reopened = engine::PrefsStore::OpenFile(dir / "data" / "prefs.sqlite");
  EXPECT_EQ(reopened->Get("version"), engine::PrefsStore::Value(3));
  EXPECT_EQ(reopened->Get("name"), engine::PrefsStore::Value(std::string("value")));
  EXPECT_EQ(reopened->Get("gone"), std::nullopt);
}

TEST(PrefsStore, ADeleteHidesTheStoredValueAtOnceAndRemovesItOnSave) {
  qmtest::TempDir dir;
  {
    auto store = engine::PrefsStore::OpenFile(dir / "prefs.sqlite");
    store->Set("k", 1);
    store->Save();
    store->Delete("k");
    EXPECT_EQ(store->Get("k"), std::nullopt);
  }
  auto store = engine::PrefsStore::OpenFile(dir / "prefs.sqlite");
  EXPECT_EQ(store->Get("k"), engine::PrefsStore::Value(1));  // the delete was never saved
  store->Delete("k");
  store->Save();
  EXPECT_EQ(engine::PrefsStore::OpenFile(dir / "prefs.sqlite")->Get("k"), std::nullopt);
}

}  // namespace

namespace {

// Garbage or a directory in place of the store: the next read moves it aside, keeps it, and works
// on a new store, with one warning naming both files.
TEST(PrefsStore, ADamagedStoreIsKeptAsideAndANewOneIsMade) {
  struct Case {
    const char* name;
    void (*plant)(const std::filesystem::path& file);
  };
  const Case cases[] = {
      {"garbage",
       [](const std::filesystem::path& file) {
         std::ofstream(file) << std::string(5000, 'x');
         std::ofstream(file.string() + "-wal") << "stale journal";
       }},
      {"directory",
       [](const std::filesystem::path& file) {
         std::filesystem::create_directories(file / "inside");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::TempDir dir;
    std::filesystem::path file = dir / "prefs.sqlite";
    c.plant(file);
    std::filesystem::path kept = dir / "prefs.sqlite.damaged";
    std::ofstream(kept) << "an earlier damaged copy";
    qmtest::LogCapture log;
    auto store = engine::PrefsStore::OpenFile(file);
    EXPECT_EQ(store->Get("version"), std::nullopt);
    store->Set("version", 4);
    store->Save();
    EXPECT_EQ(engine::PrefsStore::OpenFile(file)->Get("version"), engine::PrefsStore::Value(4));

    std::filesystem::path second = dir / "prefs.sqlite.damaged-2";
    EXPECT_TRUE(std::filesystem::exists(second));
    EXPECT_EQ(std::filesystem::is_directory(second), std::string(c.name) == "directory");
    auto warnings = log.messages(engine::LogType::Warning);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(file.string() + " is damaged"), std::string::npos) << warnings[0];
    EXPECT_NE(warnings[0].find(second.string()), std::string::npos) << warnings[0];
    std::ifstream earlier(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(earlier), {}), "an earlier damaged copy");
  }
}

}  // namespace
