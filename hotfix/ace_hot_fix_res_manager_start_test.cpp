#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <thread>

#include "catalogue/catalogue_signature.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/base_set.h"
#include "pack/envelope_signing.h"
#include "sdk/main_sdk.h"
#include "strings/start_up_stop.h"
#include "testsupport/fault_file_backend.h"
#include "testsupport/http_server.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"
#include "testsupport/small_disk.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceHotFixResManager;
using QuillmereMain::AceHotFix::MainSdk;

// Directory iteration has no fixed order, so the names are sorted to compare equal with those of
// FileNamesOf. Subdirectories are left out, as ClearDir leaves them in place.
std::vector<std::string> FileNames(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Names the files a directory should hold for a built package, sorted like FileNames. For
// Source(3) with basePartOnly that is six names: the catalogue, its signature and four bundles,
// without the bundle of the "game" group.
std::vector<std::string> FileNamesOf(const qm::pack::BuiltPackage& built,
                                     const std::string& catalogueName, bool basePartOnly) {
  // The catalogue's signature travels with it.
  std::vector<std::string> names{catalogueName, catalogueName + ".sig"};
  for (const auto& bundle : built.bundles) {
    if (!basePartOnly || bundle.group == "base") names.push_back(bundle.fileName);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Counts messages of type Log only, so the same text in a warning or an error adds nothing. A
// message that holds the text twice counts once.
int CountContaining(const qmtest::LogCapture& log, const std::string& text) {
  int count = 0;
  for (const auto& message : log.messages(engine::LogType::Log)) {
    if (message.find(text) != std::string::npos) ++count;
  }
  return count;
}

// A package and data directory with a base set and one group beyond it.
class StartUp : public ::testing::Test {
 protected:
  // Puts the extra bundle in groups[1], after the "base" group at groups[0]; several tests below
  // rely on these two positions. It makes five bundles in all, four of them in the base part.
  qm::pack::PackageSource Source(std::int32_t version) {
    auto source = qmtest::BaseSetSource(version);
    source.groups.push_back(
        {"game", true, {qmtest::TextBundle("resources_levels", {{"One", "1"}})}});
    return source;
  }
  // The player comes before Init, which asks the application for its paths and creates a game
  // object. Logging is switched on before Init too, since a start from a complete directory writes
  // the messages the tests count before Init returns.
  void Start() {
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
    MainSdk::IsLog = true;
    AceHotFixResManager::Init([this] {
      ++calls_;
      frame_of_call_ = player_->frameCount();
    });
  }
  // Transfers run on their own thread, so frames are spaced out in wall time.
  void TickUntilCalled(int milliseconds = 3000) {
    // The limit counts ticks with a pause of at least one millisecond each, so 500 takes half a
    // second or more. A test that expects no callback runs through the whole limit. Once calls_ is
    // above zero the loop does nothing, so it cannot wait for a second callback.
    for (int i = 0; i < milliseconds && calls_ == 0; ++i) {
      player_->Tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Members are destroyed in reverse order, so the player goes first, while the log capture, the
  // file back end and the directories it may still use exist.
  qmtest::PackageFixture fixture_;
  // The player's file back end for a test that records its calls.
  std::shared_ptr<qmtest::FaultFileBackend> files_;
  qmtest::LogCapture log_;
  std::unique_ptr<engine::Player> player_;
  int calls_ = 0;
  // Stays at -1 until the callback runs, which keeps "not called" apart from a call in frame 0.
  int frame_of_call_ = -1;
};

TEST_F(StartUp, FirstStartCopiesTheBaseSetFromThePackageAndCallsBackInALaterFrame) {
  auto built = fixture_.WritePackage(Source(3));
  Start();
  EXPECT_EQ(calls_, 0);
  TickUntilCalled();
  ASSERT_EQ(calls_, 1);
  EXPECT_GT(frame_of_call_, 0);
  EXPECT_EQ(CountContaining(log_, "base set source 2"), 1);
  EXPECT_EQ(CountContaining(log_, "copied "), 4);
  EXPECT_EQ(FileNames(fixture_.lastDir()), FileNamesOf(built, "res_cfg.txt", true));
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 3);
  EXPECT_EQ(AceHotFixResManager::AbPathInfos.size(), 5u);
  EXPECT_EQ(
      AceHotFixResManager::GetABResPath("resources_fonts").rfind(fixture_.lastDir().string(), 0),
      0u);
  // The group beyond the base set stays in the package until something downloads it, and opens
  // from there meanwhile.
  ASSERT_EQ(AceHotFixResManager::AbHotFixInfos.size(), 1u);
  EXPECT_EQ(AceHotFixResManager::AbHotFixInfos[0]->name, "resources_levels");
  EXPECT_EQ(AceHotFixResManager::GetABResPath("resources_levels")
                .rfind((fixture_.packageDir() / "streaming").string(), 0),
            0u);
  auto level = AceHotFixResManager::LoadAsset<engine::TextAsset>("Levels/One");
  ASSERT_TRUE(level);
  EXPECT_EQ(level->text(), "1");
  for (int i = 0; i < 5; ++i) player_->Tick();
  EXPECT_EQ(calls_, 1);
}

TEST_F(StartUp, ACompleteLastDirectoryIsKeptAndCallsBackBeforeInitReturns) {
  fixture_.WritePackage(Source(3));
  auto last = fixture_.WriteDirectory(Source(5), fixture_.lastDir());
  // An unlisted file survives only if ClearDir did not run, so it tells a directory that was kept
  // from one that was emptied and filled again.
  std::ofstream(fixture_.lastDir() / "extra.bin") << "kept";
  // What a transfer killed with an earlier process left behind goes; everything else stays.
  fs::create_directories(fixture_.curDir());
  std::ofstream(fixture_.curDir() / "a.ab.part-123-0") << "half";
  std::ofstream(fixture_.lastDir() / "b.ab.part-77-4") << "half";
  Start();
  // No tick has run: CheckLastAbCfg goes straight on to InitLoadingAb when the last directory is
  // complete.
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 0"), 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 5);
  EXPECT_TRUE(fs::exists(fixture_.lastDir() / "extra.bin"));
  EXPECT_FALSE(fs::exists(fixture_.curDir() / "a.ab.part-123-0"));
  EXPECT_FALSE(fs::exists(fixture_.lastDir() / "b.ab.part-77-4"));
}

// A process may start twice (a game that restarts its launcher without exiting): the second
// start finds the base set the first secured, requires the same names, and calls back at once.
TEST_F(StartUp, ASecondStartInTheSameProcessFindsTheBaseSetComplete) {
  fixture_.WritePackage(Source(3));
  Start();
  TickUntilCalled();
  ASSERT_EQ(calls_, 1);
  // A copy, not a reference: BaseAbRes returns the one static list, and a reference to it would be
  // compared with itself after the second start.
  const auto names = AceHotFixResManager::BaseAbRes();
  // Start creates the new player before the assignment to player_ destroys the old one, so the old
  // one is released first and two never exist at once.
  player_.reset();
  Start();
  // calls_ still holds the first start's 1, so TickUntilCalled would return at once; the second
  // callback has to come from within Init.
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(AceHotFixResManager::BaseAbRes(), names);
  // The capture spans both starts. The first logged source 2, so the single source 0 belongs to
  // the second.
  EXPECT_EQ(CountContaining(log_, "base set source 0"), 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 3);
}

// A reset process holds no base set of an earlier start: the next one builds it again from the
// table it loads, with only the names that start adds.
TEST_F(StartUp, AProcessResetForgetsTheBaseSetOfTheEarlierStart) {
  fixture_.WritePackage(Source(3));
  Start();
  TickUntilCalled();
  ASSERT_EQ(calls_, 1);
  ASSERT_EQ(AceHotFixResManager::BaseAbRes().size(), 4u);
  AceHotFixResManager::BaseAbRes().push_back("left_by_an_earlier_game");
  player_.reset();
  engine::ResetProcessState();
  calls_ = 0;
  Start();
  TickUntilCalled();
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(AceHotFixResManager::BaseAbRes(),
            (std::vector<std::string>{"aot_meta_asm", "game_core_asm", "resources_shaders",
                                      "resources_fonts"}));
}

// The last directory has files but no catalogue, so the check falls through to the current one and
// FillLastRes refills the last from it. The exact list of names shows both that stale.bin was
// cleared and that the "game" bundle was not copied.
TEST_F(StartUp, ACompleteCurrentDirectoryRefillsTheLastWithItsBasePartOnly) {
  fixture_.WritePackage(Source(3));
  auto current = fixture_.WriteDirectory(Source(7), fixture_.curDir());
  fs::create_directories(fixture_.lastDir() / "sub");
  std::ofstream(fixture_.lastDir() / "stale.bin") << "old";
  std::ofstream(fixture_.lastDir() / "sub" / "kept.bin") << "old";
  Start();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 1"), 1);
  EXPECT_EQ(FileNames(fixture_.lastDir()), FileNamesOf(current, "res_cfg.txt", true));
  EXPECT_TRUE(fs::exists(fixture_.lastDir() / "sub" / "kept.bin"));
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 7);
  // The last directory received no file for this bundle, so the registry has to point into the
  // current one, where the whole of version 7 lies.
  EXPECT_EQ(
      AceHotFixResManager::GetABResPath("resources_levels").rfind(fixture_.curDir().string(), 0),
      0u);
}

// A base file of another size than its catalogue's is damaged: the directory does not count as
// complete, the file goes, and the base set comes from the next source.
TEST_F(StartUp, ABaseFileOfTheWrongSizeMakesItsDirectoryIncompleteAndIsRemoved) {
  fixture_.WritePackage(Source(3));
  auto last = fixture_.WriteDirectory(Source(4), fixture_.lastDir());
  std::string damaged;
  for (const auto& bundle : last.bundles) {
    if (bundle.name == "resources_fonts") damaged = bundle.fileName;
  }
  ASSERT_FALSE(damaged.empty());
  std::ofstream(fixture_.lastDir() / damaged, std::ios::app) << "x";
  Start();
  TickUntilCalled();
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 2"), 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 3);
  auto errors = log_.messages(engine::LogType::Error);
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find(damaged), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find("removed as damaged"), std::string::npos) << errors[0];
}

// A catalogue may give no sizes (each read as 0): the digests decide, and the start copies and
// later keeps the base set as with sizes.
TEST_F(StartUp, APackageCatalogueWithoutSizesStartsAndItsCopiesStay) {
  fixture_.WritePackage(Source(3));
  const fs::path catalogue = fixture_.packageDir() / "streaming" / "res_cfg.txt";
  auto cfg = *AceAbCfg::Load(catalogue);
  cfg.size = 0;
  for (auto& entry : cfg.codes) entry.size = 0;
  for (auto& group : cfg.groups) {
    for (auto& entry : group.reses) entry.size = 0;
  }
  std::string text = cfg.ToFileText();
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  qmtest::WriteFileBytes(catalogue, bytes);
  qmtest::WriteFileBytes(fs::path(catalogue) += ".sig",
                         qm::pack::SignCatalogue(fixture_.settings(), bytes));
  Start();
  TickUntilCalled();
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 2"), 1);
  EXPECT_EQ(log_.count(engine::LogType::Error), 0);
  const auto copied = FileNames(fixture_.lastDir());

  player_.reset();
  Start();
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(CountContaining(log_, "base set source 0"), 1);
  EXPECT_EQ(FileNames(fixture_.lastDir()), copied);
  EXPECT_EQ(log_.count(engine::LogType::Error), 0);
}

// A full disk after a clean-up left the last directory incomplete, on a file system that makes
// no hard links: the current directory holds the whole version, so the game starts from it with
// one warning, and the copy waits for a start that finds the space.
TEST_F(StartUp, AFullDiskStartsFromACompleteCurrentDirectoryAndALaterStartFillsTheLast) {
  fixture_.WritePackage(Source(3));
  auto last = fixture_.WriteDirectory(Source(4), fixture_.lastDir());
  fs::remove(fixture_.lastDir() / last.bundles[0].fileName);
  auto current = fixture_.WriteDirectory(Source(7), fixture_.curDir());
  files_ = std::make_shared<qmtest::FaultFileBackend>();
  files_->LimitSpace(fixture_.lastDir(), 64);
  files_->RefuseLinks(fixture_.lastDir(), EXDEV);
  auto settings = fixture_.playerSettings();
  settings.files = files_;
  player_ = std::make_unique<engine::Player>(settings);
  MainSdk::IsLog = true;
  AceHotFixResManager::Init([this] { ++calls_; });

  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 7);
  EXPECT_EQ(
      AceHotFixResManager::GetABResPath("resources_fonts").rfind(fixture_.curDir().string(), 0),
      0u);
  auto warnings = log_.messages(engine::LogType::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("No space left on device"), std::string::npos) << warnings[0];
  EXPECT_EQ(log_.count(engine::LogType::Error), 0);
  EXPECT_TRUE(FileNames(fixture_.lastDir()).empty());

  files_->Heal();
  player_.reset();
  Start();
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(FileNames(fixture_.lastDir()), FileNamesOf(current, "res_cfg.txt", true));
  EXPECT_EQ(log_.messages(engine::LogType::Warning).size(), 1u);
}

// The same full disk where hard links work: the last directory takes every file of the current
// one as a second name, which needs no space, in the same start and without a warning. Each name
// lands as a write does (a temporary name renamed into place, the directory synced before
// start-up relies on it), and removing one name leaves the other whole.
TEST_F(StartUp, AFullDiskStillRefillsTheLastDirectoryWithSecondNamesOfTheCurrentFiles) {
  fixture_.WritePackage(Source(3));
  auto current = fixture_.WriteDirectory(Source(7), fixture_.curDir());
  files_ = std::make_shared<qmtest::FaultFileBackend>();
  files_->LimitSpace(fixture_.lastDir(), 64);
  auto settings = fixture_.playerSettings();
  settings.files = files_;
  player_ = std::make_unique<engine::Player>(settings);
  MainSdk::IsLog = true;
  AceHotFixResManager::Init([this] {
    ++calls_;
    files_->Mark("ready");
  });
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 7);
  EXPECT_EQ(log_.count(engine::LogType::Warning), 0);
  EXPECT_EQ(log_.count(engine::LogType::Error), 0);
  const auto names = FileNamesOf(current, "res_cfg.txt", true);
  ASSERT_EQ(FileNames(fixture_.lastDir()), names);
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    struct stat inCur {};
    struct stat inLast {};
    ASSERT_EQ(::stat((fixture_.curDir() / name).c_str(), &inCur), 0);
    ASSERT_EQ(::stat((fixture_.lastDir() / name).c_str(), &inLast), 0);
    EXPECT_EQ(inCur.st_ino, inLast.st_ino);
    EXPECT_EQ(files_->SafeWriteReport(fixture_.lastDir() / name, "ready"), "");
  }
  auto kept = qmtest::ReadFileBytes(fixture_.lastDir() / current.bundles[0].fileName);
  fs::remove(fixture_.curDir() / current.bundles[0].fileName);
  EXPECT_EQ(qmtest::ReadFileBytes(fixture_.lastDir() / current.bundles[0].fileName), kept);
}

// The same on a real full disk, a small file system mounted over the hot-fix directory and
// filled to the last byte: the last directory is refilled in the same start.
TEST_F(StartUp, ARealFullDiskRefillsTheLastDirectoryInTheSameStart) {
  if (auto why = qmtest::SmallDisk::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  qmtest::SmallDisk disk(fixture_.curDir().parent_path(), 1 << 20);
  fixture_.WritePackage(Source(3));
  fs::create_directories(fixture_.lastDir());
  auto current = fixture_.WriteDirectory(Source(7), fixture_.curDir());
  ASSERT_GT(disk.Fill(fixture_.curDir().parent_path() / "filler"), 0u);
  Start();
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 7);
  EXPECT_EQ(log_.count(engine::LogType::Warning), 0);
  EXPECT_EQ(log_.count(engine::LogType::Error), 0);
  ASSERT_EQ(FileNames(fixture_.lastDir()), FileNamesOf(current, "res_cfg.txt", true));
  for (const auto& name : FileNames(fixture_.lastDir())) {
    EXPECT_TRUE(fs::equivalent(fixture_.lastDir() / name, fixture_.curDir() / name)) << name;
  }
}

// The two directories on two real file systems, so that no link joins them, and the last one's
// full: the game starts from the current directory with one warning, and once the disk has room
// the next start copies the base set there.
TEST_F(StartUp, ARealFullDiskWithoutLinksRefillsTheLastDirectoryOnceThereIsRoom) {
  if (auto why = qmtest::SmallDisk::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  qmtest::SmallDisk lastDisk(fixture_.lastDir(), 1 << 20);
  qmtest::SmallDisk curDisk(fixture_.curDir(), 1 << 20);
  fixture_.WritePackage(Source(3));
  auto current = fixture_.WriteDirectory(Source(7), fixture_.curDir());
  // In a folder of its own, which clearing the directory leaves alone, as any other user's.
  fs::create_directory(fixture_.lastDir() / "other");
  ASSERT_GT(lastDisk.Fill(fixture_.lastDir() / "other" / "filler.bin"), 0u);
  Start();
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 7);
  auto warnings = log_.messages(engine::LogType::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].find("No space left on device"), std::string::npos) << warnings[0];

  lastDisk.Resize(4 << 20);
  player_.reset();
  Start();
  EXPECT_EQ(calls_, 2);
  EXPECT_EQ(FileNames(fixture_.lastDir()), FileNamesOf(current, "res_cfg.txt", true));
  EXPECT_EQ(log_.messages(engine::LogType::Warning).size(), 1u);
  EXPECT_EQ(log_.count(engine::LogType::Error), 0);
}

// Refilling the last directory where links are refused copies its files at once, so that their
// syncs overlap (two of them wait for each other here), yet each file is synced, renamed and its
// directory synced before start-up relies on them, the signature lands ahead of its catalogue,
// and the log tells the copies in catalogue order.
TEST_F(StartUp, RefillingTheLastDirectoryOverlapsTheSyncsAndIsDurableBeforeItCounts) {
  fixture_.WritePackage(Source(3));
  auto current = fixture_.WriteDirectory(Source(7), fixture_.curDir());
  files_ = std::make_shared<qmtest::FaultFileBackend>();
  files_->MeetSyncs(fixture_.lastDir(), 2);
  files_->RefuseLinks(fixture_.lastDir(), EMLINK);
  auto settings = fixture_.playerSettings();
  settings.files = files_;
  player_ = std::make_unique<engine::Player>(settings);
  MainSdk::IsLog = true;
  AceHotFixResManager::Init([this] {
    ++calls_;
    files_->Mark("ready");
  });
  ASSERT_EQ(calls_, 1);
  EXPECT_TRUE(files_->syncsMet(fixture_.lastDir()));
  const auto names = FileNamesOf(current, "res_cfg.txt", true);
  ASSERT_EQ(FileNames(fixture_.lastDir()), names);
  for (const auto& name : names) {
    EXPECT_EQ(files_->SafeWriteReport(fixture_.lastDir() / name, "ready"), "") << name;
  }
  auto calls = files_->calls();
  auto renamedAt = [&calls](const fs::path& to) {
    auto target = fs::absolute(to).lexically_normal();
    return std::find_if(
               calls.begin(), calls.end(),
               [&](const auto& call) { return call.op == "rename" && call.to == target; }) -
           calls.begin();
  };
  EXPECT_LT(renamedAt(fixture_.lastDir() / "res_cfg.txt.sig"),
            renamedAt(fixture_.lastDir() / "res_cfg.txt"));
  std::vector<std::string> told;
  for (const auto& message : log_.messages(engine::LogType::Log)) {
    auto at = message.find("copied ");
    if (at != std::string::npos) told.push_back(fs::path(message.substr(at + 7)).filename());
  }
  // Codes first, then the base group, as the catalogue lists them.
  std::vector<std::string> expected{"res_cfg.txt"};
  auto cfg = AceAbCfg::Load(fixture_.lastDir() / "res_cfg.txt");
  ASSERT_TRUE(cfg);
  auto ext = fs::path(current.bundles.front().fileName).extension().string();
  QuillmereMain::AceHotFix::internal::ForEachBasePartEntry(
      *cfg, "base", [&](const auto& entry) { expected.push_back(entry.md5 + ext); });
  EXPECT_EQ(told.size(), 5u);
  EXPECT_EQ(told, expected);
}

// The last directory is checked first and is complete, so it is the base set source even though
// the current catalogue is newer. The version reported is still the current catalogue's 9, while
// bundle paths lead to the last directory.
TEST_F(StartUp, AnIncompleteCurrentDirectoryLeavesTheRegistryToTheLastButNamesItsVersion) {
  fixture_.WritePackage(Source(3));
  fixture_.WriteDirectory(Source(4), fixture_.lastDir());
  auto current = fixture_.WriteDirectory(Source(9), fixture_.curDir());
  fs::remove(fixture_.curDir() / current.bundles[0].fileName);
  Start();
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 0"), 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 9);
  EXPECT_EQ(
      AceHotFixResManager::GetABResPath("resources_levels").rfind(fixture_.lastDir().string(), 0),
      0u);
}

TEST_F(StartUp, ABaseBundleListedOutsideTheBaseGroupNeverCompletesTheBaseSet) {
  // Moves resources_fonts from the "base" group to the "game" group. Its file is present in the
  // package and both directories, but the base part is only the codes and the "base" group, so
  // each of the three sources is judged incomplete.
  auto source = Source(3);
  auto fonts = source.groups[0].bundles.back();
  source.groups[0].bundles.pop_back();
  source.groups[1].bundles.push_back(fonts);
  fixture_.WritePackage(source);
  fixture_.WriteDirectory(source, fixture_.lastDir());
  fixture_.WriteDirectory(source, fixture_.curDir());
  Start();
  // The copies succeed and the final check still finds the gap, so the callback never comes and
  // the full 500 ticks pass.
  TickUntilCalled(500);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(CountContaining(log_, "copied base set still incomplete"), 1);
}

TEST_F(StartUp, AMissingPackageFileIsLoggedAndStopsStartUp) {
  auto built = fixture_.WritePackage(Source(3));
  fs::remove(fixture_.packageDir() / "streaming" / built.bundles[1].fileName);
  Start();
  TickUntilCalled(500);
  EXPECT_EQ(calls_, 0);
  // A failed copy also lowers the countdown, so the final check runs after the other copies and
  // logs the incomplete set once. Without that the start would end with no such message.
  EXPECT_EQ(CountContaining(log_, "failed to load"), 1);
  EXPECT_EQ(CountContaining(log_, "copied base set still incomplete"), 1);
  EXPECT_FALSE(fs::exists(fixture_.lastDir() / built.bundles[1].fileName));
}

// A package whose catalogue cannot be read stops the start with the typed event, and leaves no
// catalogue file in the last directory for a later start to read.
TEST_F(StartUp, AnUnreadablePackageCatalogueStopsTheStartAndWritesNoCatalogue) {
  fixture_.WritePackage(Source(3));
  fs::remove(fixture_.packageDir() / "streaming" / "res_cfg.txt");
  std::vector<QuillmereMain::StartUpStop> stops;
  int listening = QuillmereMain::StartUpStops::Listen(
      [&stops](const QuillmereMain::StartUpStop& stop) { stops.push_back(stop); });
  Start();
  TickUntilCalled(500);
  QuillmereMain::StartUpStops::Unlisten(listening);
  EXPECT_EQ(calls_, 0);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].kind, QuillmereMain::StartUpStopKind::BaseSetIncomplete);
  EXPECT_NE(stops[0].reason.find("cannot read the package catalogue"), std::string::npos)
      << stops[0].reason;
  EXPECT_FALSE(fs::exists(fixture_.lastDir() / "res_cfg.txt"));
}

TEST_F(StartUp, AnUndecodableLastCatalogueCountsAsAbsentWithOneError) {
  fixture_.WritePackage(Source(3));
  fixture_.WriteDirectory(Source(4), fixture_.lastDir());
  fixture_.WriteDirectory(Source(6), fixture_.curDir());
  std::ofstream(fixture_.lastDir() / "res_cfg.txt", std::ios::trunc) << "not a catalogue!";
  Start();
  EXPECT_EQ(calls_, 1);
  // Each path is reported once per start, so the refused catalogue gives one error, whether its
  // signature or its text is what fails. The intact current directory then supplies the base set.
  EXPECT_EQ(log_.count(engine::LogType::Error), 1);
  EXPECT_EQ(CountContaining(log_, "base set source 1"), 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 6);
}

TEST_F(StartUp, APackagedCatalogueWithAPathForAStemOpensNothingOutside) {
  fixture_.WritePackage(Source(3));
  AceAbCfg hostile;
  // With the bundle extension the stem becomes "../../../escaped.ab", which climbs three levels
  // from the directory it is joined to.
  hostile.codes.push_back({0, "aot_meta_asm", "../../../escaped", 1, {}});
  qm::pack::WriteCatalogueFile(fixture_.settings(), hostile, fixture_.packageDir() / "streaming");
  std::ofstream(fixture_.root() / "escaped.ab") << "outside";
  Start();
  TickUntilCalled(500);
  EXPECT_EQ(calls_, 0);
  EXPECT_EQ(log_.count(engine::LogType::Error), 1);
  // CopyBaseFromPackage writes the signature and the catalogue before it parses the catalogue, so
  // these two are there although the start stops. No bundle may have been added.
  EXPECT_EQ(FileNames(fixture_.lastDir()),
            (std::vector<std::string>{"res_cfg.txt", "res_cfg.txt.sig"}));
  EXPECT_TRUE(fs::exists(fixture_.root() / "escaped.ab"));
}

// Base-group bundles beyond the base set count as much as the base set's own.
qm::pack::PackageSource WithTexts(qm::pack::PackageSource source, const std::string& text) {
  // Goes into the "base" group without being one of the names BaseAbRes requires. Its file name
  // depends on the text, so two versions with different texts need different files.
  source.groups[0].bundles.push_back(
      qmtest::TextBundle("resources_texts", {{"Welcome", text}}, {"resources_fonts"}, true));
  return source;
}

// A name the package does not have gives an empty string, and a path joined with that names the
// directory itself, so callers pass only names they built.
std::string FileOf(const qm::pack::BuiltPackage& built, const std::string& name) {
  for (const auto& bundle : built.bundles) {
    if (bundle.name == name) return bundle.fileName;
  }
  return {};
}

// The placeholder keeps an asset that was not found apart from one whose text is empty.
std::string TextAt(const std::string& path) {
  auto asset = AceHotFixResManager::LoadAsset<engine::TextAsset>(path, "");
  return asset ? asset->text() : "(nothing)";
}

TEST_F(StartUp, ABaseGroupMissingOneOfItsBundlesIsCopiedAgainFromThePackage) {
  auto source = WithTexts(Source(3), "hello");
  auto built = fixture_.WritePackage(source);
  // What a kill during the first copy leaves: the catalogue and some of the base part.
  fixture_.WriteDirectory(source, fixture_.lastDir());
  fs::remove(fixture_.lastDir() / FileOf(built, "resources_texts"));
  // This file is outside the base part, so its absence alone would not have caused the new copy;
  // the missing resources_texts does.
  fs::remove(fixture_.lastDir() / FileOf(built, "resources_levels"));
  Start();
  EXPECT_EQ(calls_, 0);
  TickUntilCalled();
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 2"), 1);
  EXPECT_TRUE(fs::exists(fixture_.lastDir() / FileOf(built, "resources_texts")));
  EXPECT_EQ(TextAt("texts/Welcome"), "hello");
  // A missing file is an expected state and logs no error. BasePartGaps reports one only for a
  // file of the wrong size, which it also removes.
  EXPECT_EQ(log_.count(engine::LogType::Error), 0);
}

TEST_F(StartUp, AnUnfinishedUpdateStartsFromTheLastCompleteVersionAndKeepsItsMissingFiles) {
  // Warm at version 2, then version 3's catalogue adopted while its changed base bundle had
  // not arrived (a kill, a full disk, or a file not uploaded yet).
  auto two = WithTexts(Source(2), "two");
  fixture_.WritePackage(WithTexts(Source(1), "one"));
  fixture_.WriteDirectory(two, fixture_.curDir());
  fixture_.WriteDirectory(two, fixture_.lastDir());
  // Writes the same version again to get the list of its bundles, then removes those outside
  // "base", which leaves what FillLastRes would have left.
  for (const auto& bundle : fixture_.WriteDirectory(two, fixture_.lastDir()).bundles) {
    if (bundle.group != "base") fs::remove(fixture_.lastDir() / bundle.fileName);
  }
  // Version 3 is built in a directory of its own, and only its catalogue and signature go to the
  // current one. There the catalogue now names a resources_texts file that is absent, while
  // version 2's files for the unchanged bundles still fit it.
  auto three = fixture_.WriteDirectory(WithTexts(Source(3), "three"), fixture_.root() / "v3");
  for (const char* file : {"res_cfg.txt.sig", "res_cfg.txt"}) {
    fs::copy_file(fixture_.root() / "v3" / file, fixture_.curDir() / file,
                  fs::copy_options::overwrite_existing);
  }
  Start();
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 0"), 1);
  EXPECT_EQ(TextAt("texts/Welcome"), "two");
  EXPECT_EQ(log_.count(engine::LogType::Error), 0);
  ASSERT_EQ(log_.count(engine::LogType::Warning), 1);
  // The warning has to name version 3's file, the one that keeps the current directory from being
  // complete.
  EXPECT_NE(log_.messages(engine::LogType::Warning)[0].find(FileOf(three, "resources_texts")),
            std::string::npos);
  // The adopted catalogue stays; adopting it again lists what is still to fetch.
  std::int32_t version = -1;
  // The version starts at -1, so the 3 below can only come from this call.
  AceHotFixResManager::RefreshAbCfg(version, AceHotFixResManager::HotFixCurDir());
  EXPECT_EQ(version, 3);
  std::vector<std::string> missing;
  for (const auto& info : AceHotFixResManager::AbHotFixInfos) missing.push_back(info->name);
  EXPECT_EQ(missing, std::vector<std::string>{"resources_texts"});
}

TEST_F(StartUp, ACurrentCatalogueNamingABundleTwiceCountsAsAbsentReportedOnce) {
  fixture_.WritePackage(Source(3));
  auto cfg = fixture_.WriteDirectory(Source(6), fixture_.curDir()).catalogue;
  // Lists one bundle of the "base" group again in the "game" group; names must be unique across
  // the whole catalogue, not just within a group.
  cfg.groups[1].reses.push_back(cfg.groups[0].reses[1]);
  qm::pack::WriteCatalogueFile(fixture_.settings(), cfg, fixture_.curDir());
  Start();
  TickUntilCalled();
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(CountContaining(log_, "base set source 2"), 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, 3);
  // The current catalogue is read more than once in a start, and the list of refused paths keeps
  // that to one message.
  ASSERT_EQ(log_.count(engine::LogType::Error), 1);
  std::string error = log_.messages(engine::LogType::Error)[0];
  EXPECT_NE(error.find(fixture_.curDir().string()), std::string::npos) << error;
  EXPECT_NE(error.find("twice"), std::string::npos) << error;
}

// Each start that cannot use what it finds says which file and why, in one error entry, and
// either starts from another source or stops; none hangs. One process per case, since the
// resource manager's paths are kept for the process.
struct FailureCase {
  const char* name;
  // Changes the fixture after the package (and a complete last directory, when `warm`) is
  // written; answers the path the error must name.
  std::function<std::string(qmtest::PackageFixture&, const qm::pack::BuiltPackage&)> damage;
  const char* reason;
  bool warm = false;
  bool starts = false;
  // Nothing was read, so nothing may stand in the last directory as its catalogue.
  bool writesNoCatalogue = false;
};

// GoogleTest finds this by argument type and uses it to print the parameter; without it a failure
// would show the struct's raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
  *out << c.name;
}

fs::path Streaming(const qmtest::PackageFixture& f) {
  return f.packageDir() / "streaming";
}

std::function<std::string(qmtest::PackageFixture&, const qm::pack::BuiltPackage&)> PackageCatalogue(
    const std::string& text) {
  // The text is captured by value, because the function runs long after the call that made it has
  // returned.
  return [text](qmtest::PackageFixture& f, const qm::pack::BuiltPackage&) {
    qm::pack::WriteCatalogueFile(f.settings(), text, Streaming(f));
    return (Streaming(f) / "res_cfg.txt").string();
  };
}

// An ordinary open of a FIFO for reading waits for a writer, so a start that did not look at the
// file type first would hang. mkfifo fails on an existing path, hence the removal.
std::string Fifo(const fs::path& path) {
  fs::remove(path);
  EXPECT_EQ(::mkfifo(path.c_str(), 0644), 0);
  return path.string();
}

// Creates the parent only, so that the directory's own path is taken by a plain file. Init stops
// at such a path and does not delete it.
std::string FileInTheWay(const fs::path& dir) {
  fs::create_directories(dir.parent_path());
  std::ofstream(dir) << "in the way";
  return dir.string();
}

// A directory outside the data directory with files that a planted link leads to; no start may
// change them.
fs::path Outside(const qmtest::PackageFixture& f) {
  fs::path outside = f.root() / "outside";
  fs::create_directories(outside);
  std::ofstream(outside / "keep.ab") << "not the launcher's";
  std::ofstream(outside / "x.ab.part-1-0") << "not the launcher's either";
  return outside;
}

std::string LinkInPlaceOf(const qmtest::PackageFixture& f, const fs::path& dir) {
  fs::create_directories(dir.parent_path());
  fs::create_directory_symlink(Outside(f), dir);
  return dir.string() + " is a symbolic link";
}

std::map<std::string, std::string> FilesUnder(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

class StartUpFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StartUpFailure, NamesTheFileAndTheReasonInOneErrorEntry) {
  const FailureCase& c = GetParam();
  qmtest::PackageFixture fixture;
  auto built = fixture.WritePackage(qmtest::BaseSetSource(3));
  if (c.warm) fixture.WriteDirectory(qmtest::BaseSetSource(2), fixture.lastDir());
  std::string path = c.damage(fixture, built);
  auto outside = FilesUnder(fixture.root() / "outside");
  qmtest::LogCapture log;
  int calls = 0;
  engine::Player player(fixture.playerSettings());
  AceHotFixResManager::Init([&calls] { ++calls; });
  for (int i = 0; i < 300 && calls == 0; ++i) {
    player.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(calls, c.starts ? 1 : 0);
  auto errors = log.messages(engine::LogType::Error);
  ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
  EXPECT_NE(errors[0].find(path), std::string::npos) << errors[0];
  EXPECT_NE(errors[0].find(c.reason), std::string::npos) << errors[0];
  EXPECT_EQ(FilesUnder(fixture.root() / "outside"), outside);
  if (c.writesNoCatalogue) {
    EXPECT_FALSE(fs::exists(fixture.lastDir() / "res_cfg.txt"));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartUpFailure,
    ::testing::Values(
        FailureCase{"NoPackageCatalogue",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage&) {
                      fs::remove(Streaming(f) / "res_cfg.txt");
                      return (Streaming(f) / "res_cfg.txt").string();
                    },
                    "cannot read", false, false, true},
        FailureCase{"EmptyPackageCatalogue", PackageCatalogue(""), "holds no catalogue"},
        FailureCase{"WhiteSpacePackageCatalogue", PackageCatalogue(" \n\t\n"),
                    "holds no catalogue"},
        FailureCase{"PackageCatalogueWithoutCodesOrGroups",
                    PackageCatalogue(AceAbCfg().ToFileText()), "\"game_core_asm\" is not listed"},
        FailureCase{"UndecodablePackageCatalogue", PackageCatalogue("@@@@"), "not Base64"},
        FailureCase{"NoCodeBundleInThePackage",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage& built) {
                      fs::remove(Streaming(f) / FileOf(built, "game_core_asm"));
                      return (Streaming(f) / FileOf(built, "game_core_asm")).string();
                    },
                    "No such file"},
        FailureCase{"FifoForThePackageCatalogue",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage&) {
                      return Fifo(Streaming(f) / "res_cfg.txt");
                    },
                    "not a regular file"},
        FailureCase{"FifoForAPackageBundle",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage& built) {
                      return Fifo(Streaming(f) / FileOf(built, "resources_fonts"));
                    },
                    "not a regular file"},
        FailureCase{"FileInPlaceOfTheLastDirectory",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage&) {
                      return FileInTheWay(f.lastDir());
                    },
                    "in the way"},
        FailureCase{"FileInPlaceOfTheCurrentDirectory",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage&) {
                      return FileInTheWay(f.curDir());
                    },
                    "in the way"},
        FailureCase{"LinkInPlaceOfTheLastDirectory",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage&) {
                      return LinkInPlaceOf(f, f.lastDir());
                    },
                    "the link is removed", false, true},
        FailureCase{"LinkInPlaceOfTheCurrentDirectory",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage&) {
                      return LinkInPlaceOf(f, f.curDir());
                    },
                    "the link is removed", true, true},
        FailureCase{"LinkInPlaceOfABundleOfTheLastDirectory",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage& built) {
                      fs::path bundle = f.lastDir() / FileOf(built, "resources_fonts");
                      fs::path outside = Outside(f) / bundle.filename();
                      fs::rename(bundle, outside);
                      fs::create_symlink(outside, bundle);
                      return bundle.string() + " is a symbolic link";
                    },
                    "the link is removed", true, true},
        FailureCase{"FifoForTheCurrentCatalogue",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage&) {
                      fs::create_directories(f.curDir());
                      return Fifo(f.curDir() / "res_cfg.txt");
                    },
                    "not a regular file", true, true},
        FailureCase{"DirectoryForTheCurrentCatalogue",
                    [](qmtest::PackageFixture& f, const qm::pack::BuiltPackage&) {
                      fs::create_directories(f.curDir() / "res_cfg.txt");
                      return (f.curDir() / "res_cfg.txt").string();
                    },
                    "not a regular file", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ClearDir, DeletesTopLevelFilesOnlyAndIgnoresAMissingDirectory) {
  qmtest::TempDir dir;
  // Must return quietly; an exception here would fail the test.
  AceHotFixResManager::ClearDir((dir / "missing").string());
  fs::create_directories(dir / "d" / "sub");
  std::ofstream(dir / "d" / "a") << 1;
  std::ofstream(dir / "d" / "sub" / "b") << 2;
  AceHotFixResManager::ClearDir((dir / "d").string());
  EXPECT_FALSE(fs::exists(dir / "d" / "a"));
  EXPECT_TRUE(fs::exists(dir / "d" / "sub" / "b"));
}

}  // namespace

namespace {

// The package build checks projects with BaseSetNames over the settings' texts; start-up must
// require exactly those names, from the table it loaded.
TEST_F(StartUp, RequiresTheBaseSetThatThePackageBuildChecksFor) {
  fixture_.WritePackage(Source(1));
  Start();
  const auto& texts = fixture_.settings().texts["names"];
  auto from_settings = QuillmereMain::AceHotFix::internal::BaseSetNames(
      [&texts](std::int32_t id) { return texts[std::to_string(id)].get<std::string>(); });
  EXPECT_EQ(AceHotFixResManager::BaseAbRes(), from_settings);
  EXPECT_EQ(from_settings, (std::vector<std::string>{"aot_meta_asm", "game_core_asm",
                                                     "resources_shaders", "resources_fonts"}));
}

// The start hands the catalogue it checked on to the registry build instead of reading it again;
// a later build, after the file changed, reads the file, also where the start checked that
// catalogue but built the registry from the other directory. One start per process, as the
// base set is class-wide.
struct HandOverCase {
  const char* name;
  // last and current say which directories hold a complete version before the start, 5 and 7
  // respectively.
  bool last;
  bool current;
  // Picks the directory that is rewritten as version 9 and refreshed: the last one if true,
  // otherwise the current one.
  bool refreshLast;
  std::int32_t startVersion;
};

void PrintTo(const HandOverCase& c, std::ostream* out) {
  *out << c.name;
}

// Adds a parameter to the StartUp fixture; WithParamInterface is used because StartUp already
// derives from Test.
class StartUpHandOver : public StartUp, public ::testing::WithParamInterface<HandOverCase> {};

TEST_P(StartUpHandOver, ARegistryBuiltAfterTheStartReadsTheCatalogueFileAgain) {
  const HandOverCase& c = GetParam();
  fixture_.WritePackage(Source(3));
  if (c.last) fixture_.WriteDirectory(Source(5), fixture_.lastDir());
  if (c.current) fixture_.WriteDirectory(Source(7), fixture_.curDir());
  Start();
  ASSERT_EQ(calls_, 1);
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, c.startVersion);
  EXPECT_EQ(AceHotFixResManager::AbPathInfos.size(), 5u);
  fs::path dir = c.refreshLast ? fixture_.lastDir() : fixture_.curDir();
  // Replaces the catalogue that the start has read. A registry built from the copy kept in memory
  // would still report the old version, 5 or 7, instead of 9.
  fixture_.WriteDirectory(Source(9), dir);
  std::int32_t version = -1;
  AceHotFixResManager::RefreshAbCfg(version, dir.string());
  EXPECT_EQ(version, 9);
}

// In the third case the start checks the last directory's version 5 but builds the registry from
// the current version 7, so the checked catalogue is not the one the registry needs. Refreshing
// the last directory afterwards must still give 9, not the 5 that was checked.
INSTANTIATE_TEST_SUITE_P(Directories, StartUpHandOver,
                         ::testing::Values(HandOverCase{"LastOnly", true, false, true, 5},
                                           HandOverCase{"CurrentOnly", false, true, false, 7},
                                           HandOverCase{"BothTheLastRefreshed", true, true, true,
                                                        7}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using QuillmereMain::AceHotFix::SetCatalogueSignatureRequired;

// A current catalogue whose signature does not verify, with a complete version 4 in the last
// directory and the package at version 3. One process per case, as the paths are kept.
struct SignatureCase {
  const char* name;
  // Damages the current directory's complete, signed version 7.
  void (*damage)(const qmtest::PackageFixture& fixture);
  const char* reason;
  // Whether a catalogue with a signature problem is refused with an error or used with a warning.
  bool required;
  std::int32_t versionWhenUsed;  // what a start that takes the catalogue anyway reports
};

void PrintTo(const SignatureCase& c, std::ostream* out) {
  *out << c.name;
}

void ChangedAfterSigning(const qmtest::PackageFixture& fixture) {
  auto cfg = AceAbCfg::Load(fixture.curDir() / "res_cfg.txt");
  // Changes only the version and writes valid text beside the old signature. The bundle files
  // still match, so the signature is the one thing that gives the change away, and a start that
  // uses the catalogue reports 8.
  cfg->hotVersion = 8;
  std::ofstream(fixture.curDir() / "res_cfg.txt", std::ios::trunc) << cfg->ToFileText();
}

void SignatureMissing(const qmtest::PackageFixture& fixture) {
  fs::remove(fixture.curDir() / "res_cfg.txt.sig");
}

// What a kill between the two renames of an update leaves: the next version's signature beside
// the catalogue it replaces.
void NextVersionsSignature(const qmtest::PackageFixture& fixture) {
  // Version 8 is built elsewhere and only its signature is brought over, so the current directory
  // keeps a catalogue and bundles of version 7 that fit each other.
  auto next = fixture.root() / "v8";
  auto source = qmtest::BaseSetSource(8);
  qm::pack::WriteRemoteRoot(fixture.settings(), qm::pack::BuildPackage(fixture.settings(), source),
                            next);
  fs::copy_file(next / "res_cfg.txt.sig", fixture.curDir() / "res_cfg.txt.sig",
                fs::copy_options::overwrite_existing);
}

class SignatureAtStart : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SignatureAtStart, ARefusedCurrentCatalogueCountsAsAbsentAndAnAllowedOneIsUsedWithAWarning) {
  const SignatureCase& c = GetParam();
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource(3));
  fixture.WriteDirectory(qmtest::BaseSetSource(4), fixture.lastDir());
  fixture.WriteDirectory(qmtest::BaseSetSource(7), fixture.curDir());
  engine::Player player(fixture.playerSettings());
  c.damage(fixture);
  SetCatalogueSignatureRequired(c.required);
  qmtest::LogCapture log;
  int calls = 0;
  AceHotFixResManager::Init([&calls] { ++calls; });
  // No frame is needed: the last directory is complete in each case, so the callback runs inside
  // Init.
  ASSERT_EQ(calls, 1);
  std::string cur = (fixture.curDir() / "res_cfg.txt").string();
  auto errors = log.messages(engine::LogType::Error);
  auto warnings = log.messages(engine::LogType::Warning);
  // The problem must appear once on the level the rule calls for, and the other level must stay
  // empty.
  auto& reported = c.required ? errors : warnings;
  ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
  EXPECT_NE(reported[0].find(cur), std::string::npos) << reported[0];
  EXPECT_NE(reported[0].find(c.reason), std::string::npos) << reported[0];
  EXPECT_TRUE((c.required ? warnings : errors).empty());
  // Refused, the last complete version serves; nothing in either directory is removed.
  EXPECT_EQ(AceHotFixResManager::HotFixVersion, c.required ? 4 : c.versionWhenUsed);
  std::string from = AceHotFixResManager::GetABResPath("resources_fonts");
  // A refused catalogue leaves the registry to version 4 in the last directory; an allowed one has
  // it built from the current directory.
  EXPECT_EQ(from.rfind((c.required ? fixture.lastDir() : fixture.curDir()).string(), 0), 0u)
      << from;
  EXPECT_TRUE(fs::exists(cur));
}

// Each kind of damage runs under both rules. The version in a "Required" row is not looked at,
// because the test then expects 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureAtStart,
    ::testing::Values(SignatureCase{"ChangedAfterSigningRequired", ChangedAfterSigning,
                                    "signature does not verify", true, 8},
                      SignatureCase{"ChangedAfterSigningAllowed", ChangedAfterSigning,
                                    "signature does not verify", false, 8},
                      SignatureCase{"SignatureMissingRequired", SignatureMissing,
                                    "signature is missing", true, 7},
                      SignatureCase{"SignatureMissingAllowed", SignatureMissing,
                                    "signature is missing", false, 7},
                      SignatureCase{"NextVersionsSignatureRequired", NextVersionsSignature,
                                    "signature does not verify", true, 7},
                      SignatureCase{"NextVersionsSignatureAllowed", NextVersionsSignature,
                                    "signature does not verify", false, 7}),
    [](const auto& info) { return std::string(info.param.name); });

// The package's catalogue is held to the same rule, and its signature travels into the last
// directory with it.
class PackageSignature : public ::testing::TestWithParam<bool> {};

TEST_P(PackageSignature, AnUnsignedPackageCatalogueStopsTheStartOrIsUsedWithAWarning) {
  bool required = GetParam();
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource(3));
  fs::remove(fixture.packageDir() / "streaming" / "res_cfg.txt.sig");
  SetCatalogueSignatureRequired(required);
  qmtest::LogCapture log;
  std::vector<QuillmereMain::StartUpStop> stops;
  int listening = QuillmereMain::StartUpStops::Listen(
      [&stops](const QuillmereMain::StartUpStop& stop) { stops.push_back(stop); });
  engine::Player player(fixture.playerSettings());
  int calls = 0;
  AceHotFixResManager::Init([&calls] { ++calls; });
  for (int i = 0; i < 3000 && calls == 0; ++i) {
    player.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  auto errors = log.messages(engine::LogType::Error);
  auto warnings = log.messages(engine::LogType::Warning);
  auto& reported = required ? errors : warnings;
  ASSERT_EQ(reported.size(), 1u) << ::testing::PrintToString(reported);
  EXPECT_NE(reported[0].find((fixture.packageDir() / "streaming" / "res_cfg.txt").string()),
            std::string::npos)
      << reported[0];
  EXPECT_NE(reported[0].find("signature is missing"), std::string::npos) << reported[0];
  EXPECT_TRUE((required ? warnings : errors).empty());
  EXPECT_EQ(calls, required ? 0 : 1);
  EXPECT_EQ(fs::exists(fixture.lastDir() / "res_cfg.txt"), !required);
  EXPECT_FALSE(fs::exists(fixture.lastDir() / "res_cfg.txt.sig"));
  QuillmereMain::StartUpStops::Unlisten(listening);
  ASSERT_EQ(stops.size(), required ? 1u : 0u);
  if (required) {
    EXPECT_EQ(stops[0].kind, QuillmereMain::StartUpStopKind::BadSignature);
    EXPECT_EQ(stops[0].reason, reported[0]);
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, PackageSignature, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Required" : "Allowed"; });

}  // namespace
