#include "tools/publish.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>

#include "catalogue/ace_ab_cfg.h"
#include "crypto/sha256.h"
#include "engine/object_store.h"
#include "engine/safe_write.h"
#include "pack/patch_build.h"
#include "testsupport/package_fixture.h"

namespace {

namespace fs = std::filesystem;
using qm::tools::PublishAction;
using qm::tools::PublishStage;

// Remote roots of successive versions, each with a bundle of its own and patches from the last.
class Versions {
 public:
  explicit Versions(qmtest::PackageFixture& fixture) : fixture_(fixture) {
    fixture_.WritePackage(qmtest::BaseSetSource(1));
  }

  fs::path Write(std::int32_t version, const std::string& dlcText) {
    auto source = qmtest::BaseSetSource(version);
    source.groups.push_back(
        {"dlc", false, {qmtest::TextBundle("resources_dlc", {{"Extra", dlcText}})}});
    fs::path dir = fixture_.root() / ("v" + std::to_string(version));
    auto built = fixture_.WriteDirectory(source, dir);
    if (!last_.empty()) {
      auto patches = qm::pack::BuildPatches(fixture_.settings(), built,
                                            {qm::pack::LoadOldVersion(fixture_.settings(), last_)});
      qm::pack::WritePatches(fixture_.settings(), built, patches, dir);
    }
    last_ = dir;
    return dir;
  }

 private:
  qmtest::PackageFixture& fixture_;
  fs::path last_;
};

qm::tools::PublishOptions Options(const qmtest::PackageFixture& fixture) {
  return {.names = qm::tools::RemoteRootNames::From(fixture.settings()), .backOffSeconds = 0};
}

std::set<std::string> NamedFiles(const fs::path& catalogueFile, const std::string& extension) {
  auto catalogue = QuillmereMain::AceHotFix::AceAbCfg::Load(catalogueFile);
  std::set<std::string> files;
  for (const auto& entry : catalogue->codes) files.insert(entry.md5 + extension);
  for (const auto& group : catalogue->groups) {
    for (const auto& entry : group.reses) files.insert(entry.md5 + extension);
  }
  return files;
}

// What a player reading the destination meets: the envelope of `root`, the catalogue it names
// under that catalogue's digest name, and every file that catalogue names.
void ExpectServedWhole(const fs::path& dest, const fs::path& root,
                       const qm::tools::RemoteRootNames& names) {
  ASSERT_TRUE(fs::exists(dest / names.signature));
  EXPECT_EQ(engine::ReadWholeFile(dest / names.signature),
            engine::ReadWholeFile(root / names.signature));
  auto catalogue = engine::ReadWholeFile(root / names.catalogue);
  fs::path record = dest / qm::tools::CatalogueRecordName(names, qm::Sha256Hex(catalogue));
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(engine::ReadWholeFile(record), catalogue);
  for (const auto& file : NamedFiles(record, names.bundleExtension)) {
    EXPECT_TRUE(fs::exists(dest / file)) << file;
  }
}

// A folder store that records each put, checks at each put that everything the put object names
// is already visible, and can fail puts.
class WatchedStore : public engine::ObjectStore {
 public:
  WatchedStore(fs::path root, qm::tools::RemoteRootNames names)
      : root_(root), names_(std::move(names)), inner_(engine::MakeFolderStore(root)) {}

  std::optional<engine::StoredObject> Head(const std::string& key) override {
    return inner_->Head(key);
  }
  void Put(const std::string& key, const fs::path& file, const engine::PutOptions& put) override {
    {
      std::lock_guard guard(lock_);
      if (failAfter_ >= 0 && puts_.size() >= static_cast<std::size_t>(failAfter_)) {
        throw engine::ObjectStoreError("the connection broke", false);
      }
      if (transientFailures_ > 0) {
        --transientFailures_;
        throw engine::ObjectStoreError("503 SlowDown", true);
      }
      puts_.push_back(key);
    }
    if (key == names_.catalogue) {
      for (const auto& named : NamedFiles(file, names_.bundleExtension)) {
        if (!inner_->Head(named)) earlyNames_.push_back(named);
      }
    }
    if (key == names_.signature && !inner_->Head(names_.catalogue)) earlyNames_.push_back(key);
    inner_->Put(key, file, put);
  }
  std::optional<std::vector<std::uint8_t>> Get(const std::string& key,
                                               std::uint64_t maxBytes) override {
    return inner_->Get(key, maxBytes);
  }
  std::vector<std::string> List() override { return inner_->List(); }
  void Remove(const std::string& key) override { inner_->Remove(key); }
  std::string Describe() const override { return inner_->Describe(); }

  std::vector<std::string> puts() {
    std::lock_guard guard(lock_);
    return puts_;
  }
  std::vector<std::string> earlyNames_;  // objects named before they were visible
  int failAfter_ = -1;
  int transientFailures_ = 0;

 private:
  fs::path root_;
  qm::tools::RemoteRootNames names_;
  std::unique_ptr<engine::ObjectStore> inner_;
  std::mutex lock_;
  std::vector<std::string> puts_;
};

std::vector<std::string> KeysOf(const qm::tools::PublishReport& report, PublishAction::Kind kind) {
  std::vector<std::string> keys;
  for (const auto& action : report.actions) {
    if (action.kind == kind) keys.push_back(action.key);
  }
  return keys;
}

TEST(Publish, UploadsInStagesSoNothingIsNamedBeforeItIsVisibleThenSkipsWhatIsThere) {
  qmtest::PackageFixture fixture;
  Versions versions(fixture);
  auto options = Options(fixture);
  options.parallel = 4;
  WatchedStore store(fixture.root() / "dest", options.names);
  fs::path v1 = versions.Write(1, "one");
  auto first = qm::tools::Publish(v1, store, options);
  fs::path v2 = versions.Write(2, "two");
  ASSERT_TRUE(fs::exists(v2 / options.names.patchIndex));
  auto second = qm::tools::Publish(v2, store, options);

  EXPECT_TRUE(store.earlyNames_.empty());
  ExpectServedWhole(fixture.root() / "dest", v2, options.names);
  EXPECT_EQ(second.version, 2);
  // The stages never go back, and the signature is the last put of each publish.
  for (const auto* report : {&first, &second}) {
    PublishStage stage = PublishStage::Content;
    for (const auto& action : report->actions) {
      EXPECT_GE(action.stage, stage) << action.key;
      stage = action.stage;
    }
    EXPECT_EQ(report->actions.back().key, options.names.signature);
  }
  EXPECT_EQ(store.puts().back(), options.names.signature);
  // The second publish put only what changed: the new bundle, its patch, the fixed names and
  // the records; the base set's files were already there.
  auto uploaded = KeysOf(second, PublishAction::Kind::Upload);
  EXPECT_FALSE(KeysOf(second, PublishAction::Kind::Skip).empty());
  EXPECT_TRUE(std::find(uploaded.begin(), uploaded.end(), options.names.patchIndex) !=
              uploaded.end());
  EXPECT_TRUE(std::any_of(uploaded.begin(), uploaded.end(),
                          [](const std::string& key) { return key.ends_with(".zst"); }));
  EXPECT_TRUE(fs::exists(fixture.root() / "dest" /
                         qm::tools::CatalogueRecordName(options.names, first.catalogueSha256)));
  for (const auto& action : second.actions) {
    EXPECT_EQ(action.cacheControl, qm::tools::CacheControlFor(action.key)) << action.key;
  }

  // Publishing the same root again puts nothing; a dry run of a new one changes nothing.
  std::size_t puts = store.puts().size();
  auto again = qm::tools::Publish(v2, store, options);
  EXPECT_TRUE(KeysOf(again, PublishAction::Kind::Upload).empty());
  fs::path v3 = versions.Write(3, "three");
  options.dryRun = true;
  auto dry = qm::tools::Publish(v3, store, options);
  EXPECT_FALSE(KeysOf(dry, PublishAction::Kind::Upload).empty());
  EXPECT_EQ(store.puts().size(), puts);
  ExpectServedWhole(fixture.root() / "dest", v2, options.names);
}

TEST(Publish, AnInterruptedPublishLeavesTheOldVersionServedAndResumes) {
  qmtest::PackageFixture fixture;
  Versions versions(fixture);
  auto options = Options(fixture);
  options.parallel = 1;
  fs::path dest = fixture.root() / "dest";
  WatchedStore store(dest, options.names);
  fs::path v1 = versions.Write(1, "one");
  qm::tools::Publish(v1, store, options);
  fs::path v2 = versions.Write(2, "two");

  // Every put of the new version fails at a different point; the old one stays whole throughout.
  const std::size_t before = store.puts().size();
  auto plan = options;
  plan.dryRun = true;
  const std::size_t to_put =
      KeysOf(qm::tools::Publish(v2, store, plan), PublishAction::Kind::Upload).size();
  ASSERT_GE(to_put, 4u);
  // The last cut leaves only the envelope to put.
  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, to_put - 2}) {
    store.failAfter_ = static_cast<int>(store.puts().size() + cut);
    EXPECT_THROW(qm::tools::Publish(v2, store, options), engine::ObjectStoreError);
    ExpectServedWhole(dest, v1, options.names);
  }
  store.failAfter_ = -1;
  store.transientFailures_ = 3;  // retried with back-off, not failures
  auto resumed = qm::tools::Publish(v2, store, options);
  ExpectServedWhole(dest, v2, options.names);
  EXPECT_TRUE(store.earlyNames_.empty());
  // The resumed publish put only what the interrupted ones had not.
  EXPECT_LT(KeysOf(resumed, PublishAction::Kind::Upload).size(), to_put);
  EXPECT_EQ(store.puts().size() - before, to_put);
}

TEST(Publish, RefusesARootThatNamesFilesNobodyHas) {
  qmtest::PackageFixture fixture;
  Versions versions(fixture);
  auto options = Options(fixture);
  fs::path v1 = versions.Write(1, "one");
  auto named = NamedFiles(v1 / options.names.catalogue, options.names.bundleExtension);
  fs::remove(v1 / *named.begin());
  WatchedStore store(fixture.root() / "dest", options.names);
  try {
    qm::tools::Publish(v1, store, options);
    ADD_FAILURE() << "published a root with a missing bundle";
  } catch (const qm::tools::PublishError& failure) {
    EXPECT_NE(std::string(failure.what()).find(*named.begin()), std::string::npos)
        << failure.what();
  }
  EXPECT_TRUE(store.puts().empty());
}

TEST(Publish, PruneKeepsWhatTheLastVersionsNameAndNothingElse) {
  qmtest::PackageFixture fixture;
  Versions versions(fixture);
  auto options = Options(fixture);
  fs::path dest = fixture.root() / "dest";
  auto store = engine::MakeFolderStore(dest);
  std::vector<fs::path> roots;
  for (int v = 1; v <= 3; ++v) {
    roots.push_back(versions.Write(v, "text of version " + std::to_string(v)));
    qm::tools::Publish(roots.back(), *store, options);
  }
  std::ofstream(dest / "robots.txt") << "not ours";
  auto only_in = [&](int v) {
    auto files = NamedFiles(roots[v - 1] / options.names.catalogue, options.names.bundleExtension);
    for (int other = 1; other <= 3; ++other) {
      if (other == v) continue;
      for (const auto& file :
           NamedFiles(roots[other - 1] / options.names.catalogue, options.names.bundleExtension)) {
        files.erase(file);
      }
    }
    EXPECT_EQ(files.size(), 1u);
    return *files.begin();
  };
  const std::string v1_bundle = only_in(1);
  const std::string v2_bundle = only_in(2);

  options.pruneKeep = 2;
  options.dryRun = true;
  auto dry = qm::tools::Publish(roots[2], *store, options);
  EXPECT_TRUE(fs::exists(dest / v1_bundle));
  options.dryRun = false;
  auto pruned = qm::tools::Publish(roots[2], *store, options);
  EXPECT_EQ(KeysOf(dry, PublishAction::Kind::Remove), KeysOf(pruned, PublishAction::Kind::Remove));
  EXPECT_FALSE(fs::exists(dest / v1_bundle));
  EXPECT_TRUE(fs::exists(dest / v2_bundle));
  EXPECT_TRUE(fs::exists(dest / "robots.txt"));
  ExpectServedWhole(dest, roots[2], options.names);
  // Version 2's patches toward its bundle stay with it; the record of version 1 goes.
  auto removed = KeysOf(pruned, PublishAction::Kind::Remove);
  EXPECT_TRUE(std::any_of(removed.begin(), removed.end(),
                          [&](const std::string& key) { return key.rfind("res_cfg.", 0) == 0; }));
  std::set<std::string> kept = NamedFiles(roots[1] / options.names.catalogue, ".zst");
  kept.merge(NamedFiles(roots[2] / options.names.catalogue, ".zst"));
  int patches = 0;
  for (const auto& key : store->List()) {
    if (!key.ends_with(".zst")) continue;
    ++patches;
    EXPECT_TRUE(kept.contains(key.substr(key.find('-') + 1))) << key;
  }
  EXPECT_GT(patches, 0);

  // Keeping one version still keeps the live one's files whole.
  options.pruneKeep = 1;
  qm::tools::Publish(roots[2], *store, options);
  EXPECT_FALSE(fs::exists(dest / v2_bundle));
  ExpectServedWhole(dest, roots[2], options.names);
}

}  // namespace
