#include "engine/player_prefs.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "engine/player.h"
#include "testsupport/memory_prefs_store.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(PlayerPrefs, ValuesPersistAcrossPlayersOnceSaved) {
  qmtest::TempDir dir;
  {
    // The inner scope ends this player before the next starts, since two cannot exist together.
    engine::Player player({.persistentDataPath = dir.path()});
    EXPECT_EQ(engine::PlayerPrefs::GetInt("version", -1), -1);
    engine::PlayerPrefs::SetInt("version", 7);
    engine::PlayerPrefs::SetString("name", "value");
    EXPECT_EQ(engine::PlayerPrefs::GetInt("version", -1), 7);  // visible before Save
    engine::PlayerPrefs::Save();
    // Stays pending and is lost with the first player's store.
    engine::PlayerPrefs::SetInt("unsaved", 1);
  }
  engine::Player player({.persistentDataPath = dir.path()});
  EXPECT_EQ(engine::PlayerPrefs::GetInt("version", -1), 7);
  EXPECT_EQ(engine::PlayerPrefs::GetString("name"), "value");
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("unsaved"));
  EXPECT_EQ(engine::PlayerPrefs::GetInt("name", 3), 3);  // a text is not an integer
  engine::PlayerPrefs::DeleteKey("version");
  engine::PlayerPrefs::Save();
  EXPECT_FALSE(engine::PlayerPrefs::HasKey("version"));
}

// A store handed in through the settings is the one PlayerPrefs reads and saves to, and the
// player then makes no settings file of its own.
TEST(PlayerPrefs, AStoreHandedInThroughTheSettingsIsTheOneUsed) {
  qmtest::TempDir dir;
  auto saved = std::make_shared<qmtest::MemoryPrefsStore::Saved>();
  (*saved)["version"] = 4;
  {
    engine::Player player({.persistentDataPath = dir.path(),
                           .prefs = std::make_shared<qmtest::MemoryPrefsStore>(saved)});
    EXPECT_EQ(engine::PlayerPrefs::GetInt("version", -1), 4);
    engine::PlayerPrefs::SetString("name", "value");
    engine::PlayerPrefs::Save();
  }
  EXPECT_EQ(saved->at("name"), engine::PrefsStore::Value(std::string("value")));
  EXPECT_FALSE(std::filesystem::exists(dir / "prefs.sqlite"));
}

TEST(PlayerPrefs, SavedValueSurvivesAKillRightAfterSave) {
  qmtest::TempDir dir;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    engine::Player player({.persistentDataPath = dir.path()});
    engine::PlayerPrefs::SetInt("version", 12);
    engine::PlayerPrefs::Save();
    // SIGKILL runs no destructors, so the value read later can only have reached the disk through
    // Save.
    kill(getpid(), SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // Proves the child got as far as the kill instead of exiting early.
  ASSERT_TRUE(WIFSIGNALED(status));
  engine::Player player({.persistentDataPath = dir.path()});
  EXPECT_EQ(engine::PlayerPrefs::GetInt("version", -1), 12);
}

TEST(PlayerPrefs, ASettingsFileThatIsNotADatabaseIsKeptAsideAndANewOneIsUsed) {
  qmtest::TempDir dir;
  const std::string text(4096, 'x');
  std::ofstream(dir / "prefs.sqlite") << text;
  {
    engine::Player player({.persistentDataPath = dir.path()});
    EXPECT_EQ(engine::PlayerPrefs::GetInt("k", 7), 7);
    engine::PlayerPrefs::SetInt("k", 1);
    engine::PlayerPrefs::Save();
  }
  {
    engine::Player player({.persistentDataPath = dir.path()});
    EXPECT_EQ(engine::PlayerPrefs::GetInt("k"), 1);
  }
  std::ifstream in(dir / "prefs.sqlite.damaged");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
}

TEST(PlayerPrefs, UnusableDirectoryIsAClearError) {
  qmtest::TempDir dir;
  std::ofstream(dir / "file") << "not a directory";
  // The data directory would lie beneath a regular file, so Save cannot create it.
  engine::Player player({.persistentDataPath = dir / "file" / "data"});
  engine::PlayerPrefs::SetInt("k", 1);
  EXPECT_THROW(engine::PlayerPrefs::Save(), std::runtime_error);
}

}  // namespace
