#include "engine/asset_bundle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <fstream>

#include "engine/bundle_builder.h"
#include "engine/bundle_container.h"
#include "engine/game_object.h"
#include "engine/player.h"
#include "engine/resources.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

// A type of this test only, registered the way other layers register theirs.
class Note : public engine::Object {
 public:
  static constexpr const char* kAssetType = "TestNote";
  Note(std::string name, std::vector<std::uint8_t> bytes)
      : Object(std::move(name)), text(bytes.begin(), bytes.end()) {}
  std::string text;
};
const engine::AssetTypeRegistration kNoteType{
    Note::kAssetType, [](std::string name, std::vector<std::uint8_t> bytes) {
      return engine::Handle<engine::Object>(
          engine::MakeObject<Note>(std::move(name), std::move(bytes)));
    }};

std::vector<std::uint8_t> SampleBundle() {
  engine::BundleBuilder builder;
  builder.AddText("Hello.txt", Bytes("hello"));
  builder.Add("note", Note::kAssetType, Bytes("a note"));
  builder.AddText("empty", {});
  return builder.Build();
}

void WriteFile(const std::filesystem::path& file, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

TEST(AssetBundle, OpensFromFileAndBytesAndLoadsAssetsByNameAndType) {
  qmtest::TempDir dir;
  engine::Player player({.packagePath = dir.path()});
  WriteFile(dir / "sample.ab", SampleBundle());
  for (auto bundle : {engine::AssetBundle::LoadFromFile(dir / "sample.ab"),
                      engine::AssetBundle::LoadFromMemory(SampleBundle())}) {
    ASSERT_TRUE(bundle);
    auto text = bundle->LoadAsset<engine::TextAsset>("Hello.txt");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->text(), "hello");
    EXPECT_EQ(bundle->LoadAsset<engine::TextAsset>("Hello.txt"), text);  // same object again
    EXPECT_FALSE(bundle->LoadAsset<engine::TextAsset>("hello.txt"));     // names are exact
    EXPECT_FALSE(bundle->LoadAsset<engine::TextAsset>("note"));          // another type
    auto note = bundle->LoadAsset<Note>("note");
    ASSERT_TRUE(note);
    EXPECT_EQ(note->text, "a note");
    EXPECT_TRUE(bundle->LoadAsset("note", ""));  // the empty type takes any asset
    ASSERT_TRUE(bundle->LoadAsset<engine::TextAsset>("empty"));
    EXPECT_TRUE(bundle->LoadAsset<engine::TextAsset>("empty")->bytes().empty());
    EXPECT_EQ(bundle->LoadAllAssets().size(), 3u);
    EXPECT_EQ(bundle->LoadAllAssets("TextAsset").size(), 2u);
  }
}

TEST(AssetBundle, SomethingThatIsNotABundleGivesNothingAndOneError) {
  qmtest::TempDir dir;
  engine::Player player({.packagePath = dir.path()});
  engine::BundleArchiveWriter plain_zip;
  plain_zip.Add("a.txt", Bytes("no manifest"));
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Case> cases{{"text", Bytes("not an archive")},
                          {"empty", {}},
                          {"zip without manifest", plain_zip.Finish()}};
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    WriteFile(dir / "bad.ab", bytes);
    qmtest::LogCapture log;
    EXPECT_FALSE(engine::AssetBundle::LoadFromFile(dir / "bad.ab"));
    EXPECT_FALSE(engine::AssetBundle::LoadFromMemory(bytes));
    EXPECT_EQ(log.count(engine::LogType::Error), 2);
  }
  qmtest::LogCapture log;
  EXPECT_FALSE(engine::AssetBundle::LoadFromFile(dir / "missing.ab"));
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
}

TEST(AssetBundle, AsyncOpenCompletesInALaterFrameForAWaitingTask) {
  qmtest::TempDir dir;
  engine::Player player({.packagePath = dir.path()});
  auto host = engine::GameObject::Create("host");
  auto runner = host->AddComponent<engine::Component>();
  engine::Handle<engine::AssetBundle> good;
  bool bad_done = false;
  int started_frame = player.frameCount();
  int finished_frame = -1;
  auto task = [&]() -> engine::Task {
    auto request = engine::AssetBundle::LoadFromMemoryAsync(SampleBundle());
    auto broken = engine::AssetBundle::LoadFromMemoryAsync(Bytes("junk"));
    EXPECT_FALSE(request->IsDone());
    co_await request;
    co_await broken;
    good = request->assetBundle();
    bad_done = broken->IsDone() && !broken->assetBundle();
    finished_frame = engine::Time::frameCount();
  };
  qmtest::LogCapture log;
  runner->StartCoroutine(task());
  // The loads run on a worker: tick until they land, bounded in wall time, not in frames.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (finished_frame < 0 && std::chrono::steady_clock::now() < deadline) {
    player.Tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(good);
  EXPECT_GT(finished_frame, started_frame);
  EXPECT_TRUE(bad_done);
  EXPECT_EQ(good->LoadAsset<engine::TextAsset>("Hello.txt")->text(), "hello");
  EXPECT_EQ(log.count(engine::LogType::Error), 1);
}

TEST(AssetBundle, UnloadWithOrWithoutObjectsAndReleaseOfOneAsset) {
  qmtest::TempDir dir;
  engine::Player player({.packagePath = dir.path()});
  auto keep = engine::AssetBundle::LoadFromMemory(SampleBundle());
  auto text = keep->LoadAsset<engine::TextAsset>("Hello.txt");
  engine::Resources::UnloadAsset(text);
  EXPECT_TRUE(text == nullptr);
  auto again = keep->LoadAsset<engine::TextAsset>("Hello.txt");
  ASSERT_TRUE(again);  // a released asset is made anew on the next load
  keep->Unload(false);
  EXPECT_TRUE(keep == nullptr);
  EXPECT_TRUE(again);
  EXPECT_FALSE(keep->LoadAsset("Hello.txt"));

  auto drop = engine::AssetBundle::LoadFromMemory(SampleBundle());
  auto note = drop->LoadAsset<Note>("note");
  drop->Unload(true);
  EXPECT_TRUE(note == nullptr);
}

TEST(BundleBuilder, RefusesBadNamesAndBuildsTheSameBytesForTheSameAssets) {
  engine::BundleBuilder builder;
  EXPECT_THROW(builder.AddText("", {}), std::invalid_argument);
  EXPECT_THROW(builder.AddText(engine::AssetBundle::kManifestEntry, {}), std::invalid_argument);
  builder.AddText("a", Bytes("x"));
  EXPECT_THROW(builder.AddText("a", Bytes("y")), std::invalid_argument);
  EXPECT_EQ(SampleBundle(), SampleBundle());
}

}  // namespace
