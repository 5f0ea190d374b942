// The tests every stored-settings back end (engine/prefs_store.h) passes. A back end's test file
// includes this header once and instantiates the suite with a PrefsStorePlace maker:
//
//   INSTANTIATE_TEST_SUITE_P(Sqlite, PrefsStoreContract, ::testing::Values(MakeSqlitePlace));
//
// A place is where one store keeps its values (a file, a map); Open makes a store on it, as a new
// player would after the last one ended or was killed.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "engine/prefs_store.h"

namespace qmtest {

class PrefsStorePlace {
 public:
  virtual ~PrefsStorePlace() = default;
  virtual std::unique_ptr<engine::PrefsStore> Open() = 0;
};

using PrefsStorePlaceMaker = std::unique_ptr<PrefsStorePlace> (*)();

class PrefsStoreContract : public ::testing::TestWithParam<PrefsStorePlaceMaker> {
 protected:
  using Value = engine::PrefsStore::Value;
  std::unique_ptr<PrefsStorePlace> place_ = GetParam()();
};

// Changes are seen at once, with their type, and a later one replaces an earlier one.
TEST_P(PrefsStoreContract, ChangesAreSeenAtOnceWithTheirType) {
  auto store = place_->Open();
  EXPECT_EQ(store->Get("missing"), std::nullopt);
  store->Set("version", 3);
  store->Set("name", std::string("value"));
  EXPECT_EQ(store->Get("version"), Value(3));
  EXPECT_EQ(store->Get("name"), Value(std::string("value")));
  store->Set("version", std::string("three"));
  EXPECT_EQ(store->Get("version"), Value(std::string("three")));
  store->Delete("name");
  EXPECT_EQ(store->Get("name"), std::nullopt);
}

// What was saved is what a store opened afterwards finds; changes after the last Save are gone.
TEST_P(PrefsStoreContract, AReopenedStoreFindsWhatWasSavedAndNothingElse) {
  {
    auto store = place_->Open();
    store->Set("kept", 1);
    store->Set("dropped", 2);
    store->Save();
    store->Delete("dropped");
    store->Set("unsaved", std::string("x"));
    store->Set("kept", 5);
  }
  {
    auto store = place_->Open();
    EXPECT_EQ(store->Get("kept"), Value(1));
    EXPECT_EQ(store->Get("dropped"), Value(2));
    EXPECT_EQ(store->Get("unsaved"), std::nullopt);
    store->Delete("dropped");
    store->Set("", std::string(""));  // an empty key and text are values like any other
    store->Save();
  }
  auto store = place_->Open();
  EXPECT_EQ(store->Get("dropped"), std::nullopt);
  EXPECT_EQ(store->Get("kept"), Value(1));
  EXPECT_EQ(store->Get(""), Value(std::string("")));
}

}  // namespace qmtest
