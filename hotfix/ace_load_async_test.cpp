#include "hotfix/ace_load_async.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "engine/asset_bundle.h"
#include "engine/resources.h"
#include "engine/shader_variant_collection.h"
#include "launcher/quillmere_main_app.h"
#include "testsupport/transfer_fixture.h"

namespace QuillmereMain::AceHotFix {
namespace {

class AceLoadAsyncTest : public TransferFixture {
 protected:
  AceLoadAsyncTest() {
    auto host = engine::GameObject::Create("reader host");
    AceHotFixResManager::FixHost = host->AddComponent<AceHotFixHost>();
  }

  Ref Bundle(const std::string& name, const std::string& group, bool encrypted) {
    return Entry(name, group, BundleBytes("text of " + name, encrypted), kLocal, encrypted);
  }
  static bool Loaded(const std::string& name) {
    auto found = AceHotFixResManager::LoadedAbRes.find(name);
    return found != AceHotFixResManager::LoadedAbRes.end() && found->second;
  }
  std::unique_ptr<AceLoadAsync> Reader(std::vector<std::string> groups) {
    return std::make_unique<AceLoadAsync>(std::move(groups),
                                          [this](bool ok) { completions_.push_back(ok); });
  }
  std::vector<bool> completions_;
};

TEST_F(AceLoadAsyncTest, FiveBundlesLoadInBatchesOfTwoTwoAndOne) {
  std::int64_t total = 0;
  for (int i = 0; i < 5; ++i) total += Bundle("b" + std::to_string(i), "g", i % 2 == 0)->length;
  Bundle("elsewhere", "h", false);
  auto reader = Reader({"g"});
  EXPECT_EQ(reader->TotalLength(), total);
  EXPECT_FALSE(reader->isDownFinish());
  int collections = engine::GC::CollectionCount();
  reader->Begin();
  reader->Begin();  // no effect
  // Every batch step collects first, so the k-th batch starts when 2(k-1) bundles are in.
  TickUntil([&] { return !completions_.empty(); },
            [&] {
              int batches = engine::GC::CollectionCount() - collections;
              auto loaded = AceHotFixResManager::LoadedAbRes.size();
              ASSERT_LE(loaded, static_cast<std::size_t>(2 * batches));
              ASSERT_GE(loaded, static_cast<std::size_t>(2 * (batches - 1)));
            });
  TickFrames(5);
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_EQ(engine::GC::CollectionCount() - collections, 4);  // three batches and the last step
  EXPECT_TRUE(reader->isDownFinish());
  EXPECT_EQ(reader->DownLoadLength(), total);
  for (int i = 0; i < 5; ++i) {
    auto name = "b" + std::to_string(i);
    ASSERT_TRUE(Loaded(name)) << name;
    auto asset = AceHotFixResManager::LoadedAbRes[name]->LoadAsset<engine::TextAsset>("asset.txt");
    ASSERT_TRUE(asset) << name;
    EXPECT_EQ(asset->text(), "text of " + name);
  }
  EXPECT_FALSE(Loaded("elsewhere"));
}

// The next batch's file work starts while the batch before it is still in the engine, yet its
// bundles go to the engine only once that batch has finished. The third bundle's file is a named
// pipe: opening it for reading waits for a writer, so the test sees the moment a worker opens it.
TEST_F(AceLoadAsyncTest, TheNextBatchIsReadAheadWhileItsBundlesStillWaitForTheirBatch) {
  Bundle("a0", "g", true);
  Bundle("a1", "g", false);
  auto pipe = Bundle("a2", "g", true);
  Bundle("a3", "g", true);
  std::filesystem::remove(pipe->resPath);
  ASSERT_EQ(::mkfifo(pipe->resPath.c_str(), 0600), 0);
  auto reader = Reader({"g"});
  int collections = engine::GC::CollectionCount();
  int opens = engine::AssetBundle::MemoryOpenCount();
  reader->Begin();
  // Up to the frame in which the first bundle of the first batch went to the engine.
  TickUntil([&] { return engine::AssetBundle::MemoryOpenCount() > opens; });
  // No more frames, so the first batch cannot finish; a worker must open the pipe meanwhile.
  int writer = -1;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       writer < 0 && std::chrono::steady_clock::now() < until;) {
    writer = ::open(pipe->resPath.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) std::this_thread::yield();
  }
  // Holding the pipe open for both ends lets any later open of it return.
  int keepOpen = ::open(pipe->resPath.c_str(), O_RDWR | O_NONBLOCK);
  EXPECT_GE(writer, 0) << "no worker opened the next batch's file while the first batch ran";
  EXPECT_EQ(engine::GC::CollectionCount() - collections, 1);
  EXPECT_FALSE(Loaded("a2"));
  TickUntil([&] { return !completions_.empty(); },
            [&] {
              int batches = engine::GC::CollectionCount() - collections;
              auto loaded = AceHotFixResManager::LoadedAbRes.size();
              ASSERT_LE(loaded, static_cast<std::size_t>(2 * batches));
            });
  TickFrames(5);
  if (writer >= 0) ::close(writer);
  if (keepOpen >= 0) ::close(keepOpen);
  // The pipe is not a regular file, so its entry finishes without a bundle.
  EXPECT_EQ(completions_, std::vector<bool>{false});
  EXPECT_TRUE(Loaded("a0"));
  EXPECT_TRUE(Loaded("a1"));
  EXPECT_FALSE(Loaded("a2"));
  EXPECT_TRUE(Loaded("a3"));
  EXPECT_EQ(reader->DownLoadLength(), reader->TotalLength() - pipe->length);
  EXPECT_EQ(engine::GC::CollectionCount() - collections, 3);  // two batches and the last step
}

TEST_F(AceLoadAsyncTest, AllRegisteredSelectsNothingAndNeverReports) {
  Bundle("a", "g", false);
  ASSERT_TRUE(AceHotFixResManager::LoadAbRes("a"));
  auto reader = Reader({"g"});
  EXPECT_TRUE(reader->isDownFinish());
  EXPECT_EQ(reader->TotalLength(), 0);
  int opens = engine::AssetBundle::MemoryOpenCount();
  reader->Begin();
  TickFrames(10);
  EXPECT_TRUE(completions_.empty());
  EXPECT_EQ(engine::AssetBundle::MemoryOpenCount(), opens);
}

TEST_F(AceLoadAsyncTest, BundleRegisteredMeanwhileIsCountedWithoutASecondLoad) {
  auto entry = Bundle("a", "g", false);
  auto reader = Reader({"g"});
  reader->Begin();
  // The worker's hand-off waits for a frame; the bundle is opened from its file before that.
  auto opened = AceHotFixResManager::LoadAbRes("a");
  ASSERT_TRUE(opened);
  int opens = engine::AssetBundle::MemoryOpenCount();
  TickUntil([&] { return !completions_.empty(); });
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_EQ(reader->DownLoadLength(), entry->length);
  EXPECT_EQ(engine::AssetBundle::MemoryOpenCount(), opens);
  EXPECT_TRUE(AceHotFixResManager::LoadedAbRes["a"] == opened);
}

TEST_F(AceLoadAsyncTest, UnreadableOrUndecryptableEntriesFinishWithoutABundle) {
  auto good = Bundle("good", "g", true);
  auto gone = Bundle("gone", "g", false);
  std::filesystem::remove(gone->resPath);
  auto garbled = Entry("garbled", "g", qmtest::PatternBytes(3000), kLocal, true);
  auto late = Bundle("late", "g", false);
  auto reader = Reader({"g"});
  reader->Begin();
  TickUntil([&] { return !completions_.empty(); });
  TickFrames(5);
  EXPECT_EQ(completions_, std::vector<bool>{false});
  EXPECT_TRUE(reader->isDownFinish());
  EXPECT_EQ(reader->DownLoadLength(), good->length + late->length);
  EXPECT_TRUE(Loaded("good"));
  EXPECT_TRUE(Loaded("late"));
  EXPECT_FALSE(Loaded("gone"));
  EXPECT_FALSE(Loaded("garbled"));
}

TEST_F(AceLoadAsyncTest, OnlyTheShaderBundleIsWarmedUp) {
  auto bundleWith = [&](const std::string& variants) {
    engine::BundleBuilder builder;
    builder.Add(QuillmereMainApp::GetString(23), engine::ShaderVariantCollection::kAssetType,
                std::vector<std::uint8_t>(variants.begin(), variants.end()));
    return QuillmereMainTea::Encrypt(builder.Build(), settings_.mainKey);
  };
  Entry(MainConst::resources_shaders(), "g", bundleWith("a\nb\nc\n"), kLocal, true);
  Entry("other", "g", bundleWith("x\ny\n"), kLocal, true);
  Entry("plain", "g", BundleBytes("no collection", true), kLocal, true);
  auto reader = Reader({"g"});
  reader->Begin();
  TickUntil([&] { return !completions_.empty(); });
  EXPECT_EQ(completions_, std::vector<bool>{true});
  EXPECT_EQ(engine::ShaderVariantCollection::CompiledVariantCount(), 3);
  auto collection =
      AceHotFixResManager::LoadedAbRes[MainConst::resources_shaders()]
          ->LoadAsset<engine::ShaderVariantCollection>(QuillmereMainApp::GetString(23));
  ASSERT_TRUE(collection);
  EXPECT_TRUE(collection->isWarmedUp());
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
