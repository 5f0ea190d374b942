// The stored-settings contract, run against the SQLite store that ships and against the map-backed
// store in testsupport, which shows that a replacement handed in through the settings passes it.
#include "testsupport/prefs_store_contract.h"

#include "testsupport/memory_prefs_store.h"
#include "testsupport/temp_dir.h"

namespace qmtest {
namespace {

class SqlitePlace final : public PrefsStorePlace {
 public:
  std::unique_ptr<engine::PrefsStore> Open() override {
    return engine::PrefsStore::OpenFile(dir_ / "data" / "prefs.sqlite");
  }

 private:
  TempDir dir_;
};

class MemoryPlace final : public PrefsStorePlace {
 public:
  std::unique_ptr<engine::PrefsStore> Open() override {
    return std::make_unique<MemoryPrefsStore>(saved_);
  }

 private:
  std::shared_ptr<MemoryPrefsStore::Saved> saved_ = std::make_shared<MemoryPrefsStore::Saved>();
};

std::unique_ptr<PrefsStorePlace> MakeSqlitePlace() {
  return std::make_unique<SqlitePlace>();
}
std::unique_ptr<PrefsStorePlace> MakeMemoryPlace() {
  return std::make_unique<MemoryPlace>();
}

INSTANTIATE_TEST_SUITE_P(Sqlite, PrefsStoreContract, ::testing::Values(&MakeSqlitePlace));
INSTANTIATE_TEST_SUITE_P(Memory, PrefsStoreContract, ::testing::Values(&MakeMemoryPlace));

}  // namespace
}  // namespace qmtest
