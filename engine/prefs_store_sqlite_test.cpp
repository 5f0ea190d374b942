/*
 * Checks when the changes held by a PrefsStore reach its database file. Each test edits through
 * one store, then opens the same path as a second store, because only that one shows what was
 * written rather than what is still pending in memory.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "engine/prefs_store.h"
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
