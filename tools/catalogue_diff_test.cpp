#include "tools/catalogue_diff.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbInfo;

// The default e of 0 makes a plain bundle; 1 makes an encrypted one.
AceAbInfo Entry(const std::string& name, const std::string& md5, std::int64_t size, int e = 0) {
  AceAbInfo entry;
  entry.name = name;
  entry.md5 = md5;
  entry.size = size;
  entry.e = e;
  return entry;
}

// The reference points into diff, so diff must outlive its use.
const qm::tools::CatalogueDiff::Group& Group(const qm::tools::CatalogueDiff& diff,
                                             const std::string& name) {
  for (const auto& group : diff.groups) {
    if (group.name == name) return group;
  }
  // Throwing makes a missing group fail the test instead of handing back some other group.
  throw std::runtime_error("no group " + name);
}

// Keeps the order of the list, so the comparisons check the order of the bundles too.
std::vector<std::string> Names(const std::vector<qm::tools::CatalogueDiff::Bundle>& bundles) {
  std::vector<std::string> names;
  for (const auto& bundle : bundles) names.push_back(bundle.name);
  return names;
}

// Version 1 -> 2: a level changes, an encrypted bundle becomes plain with the same file, a
// bundle moves to a file version 1 already has under another name, one is added, one removed,
// and a group goes away.
TEST(CatalogueDiff, SortsBundlesPerGroupAndCountsOnlyFilesTheOldVersionLacks) {
  AceAbCfg v1;
  v1.hotVersion = 1;
  v1.codes = {Entry("core", "c1", 100)};
  v1.groups = {{"base", {Entry("fonts", "f1", 10), Entry("shaders", "s1", 20, 1)}},
               {"levels", {Entry("level", "l1", 50), Entry("old", "o1", 7)}},
               {"gone", {Entry("legacy", "g1", 3)}}};
  AceAbCfg v2;
  v2.hotVersion = 2;
  v2.codes = {Entry("core", "c1", 100)};
  v2.groups = {{"base", {Entry("fonts", "f1", 10), Entry("shaders", "s1", 20, 0)}},
               {"levels", {Entry("level", "l2", 60), Entry("copy", "o1", 7)}},
               {"dlc", {Entry("extra", "x1", 500), Entry("extra_twin", "x1", 500)}}};

  // Only l2 (60 bytes) and x1 (500 bytes) are md5s that v1 lacks, so the download is 2 files and
  // 560 bytes although v2 names seven bundles.
  auto diff = qm::tools::DiffCatalogues(v1, v2);
  EXPECT_EQ(diff.oldVersion, 1);
  EXPECT_EQ(diff.newVersion, 2);
  EXPECT_EQ(Group(diff, "codes").unchanged, 1);
  EXPECT_EQ(Names(Group(diff, "base").changed), std::vector<std::string>{"shaders"});
  EXPECT_EQ(Group(diff, "base").downloadFiles, 0);  // same file, only its flag changed
  EXPECT_EQ(Names(Group(diff, "levels").changed), std::vector<std::string>{"level"});
  EXPECT_EQ(Group(diff, "levels").changed[0].oldBytes, 50);
  EXPECT_EQ(Group(diff, "levels").changed[0].newBytes, 60);
  EXPECT_EQ(Names(Group(diff, "levels").added), std::vector<std::string>{"copy"});
  EXPECT_EQ(Names(Group(diff, "levels").removed), std::vector<std::string>{"old"});
  EXPECT_EQ(Group(diff, "levels").downloadBytes, 60);  // "copy" is a file v1 has
  EXPECT_EQ(Names(Group(diff, "dlc").added), (std::vector<std::string>{"extra", "extra_twin"}));
  EXPECT_EQ(Group(diff, "dlc").downloadFiles, 1);  // one file, named twice
  EXPECT_EQ(Names(Group(diff, "gone").removed), std::vector<std::string>{"legacy"});
  EXPECT_EQ(diff.downloadFiles, 2);
  EXPECT_EQ(diff.downloadBytes, 560);
  // newBytes sums bundles, not distinct files: x1 counts twice here, for 1197 in all, while the
  // download counts it once.
  EXPECT_EQ(diff.newBytes, 100 + 10 + 20 + 60 + 7 + 500 + 500);

  auto json = qm::tools::DiffJson(diff);
  EXPECT_EQ(json["downloadBytes"], 560);
  // Index 2 follows from the seeded order codes, base, levels, dlc; "gone" comes last, appended
  // for its removed bundle.
  EXPECT_EQ(json["groups"][2]["name"], "levels");
  EXPECT_EQ(json["groups"][2]["changed"][0]["name"], "level");
  EXPECT_EQ(json["groups"][2]["changed"][0]["download"], true);

  std::string text = qm::tools::FormatDiff(diff);
  EXPECT_NE(text.find("hot-fix version 1 -> 2"), std::string::npos) << text;
  EXPECT_NE(text.find("changed level (levels): 50 B -> 60 B"), std::string::npos) << text;
  EXPECT_NE(text.find("removed legacy (gone): 3 B"), std::string::npos) << text;
  EXPECT_NE(text.find("a player on version 1 downloads 2 files, 560 B"), std::string::npos) << text;
}

TEST(CatalogueDiff, SameCatalogueDownloadsNothing) {
  AceAbCfg v1;
  v1.hotVersion = 3;
  v1.groups = {{"base", {Entry("fonts", "f1", 10)}}};
  // The same object serves as both sides, so the bundle matches itself in name, md5 and flag and
  // lands in unchanged.
  auto diff = qm::tools::DiffCatalogues(v1, v1);
  EXPECT_EQ(diff.downloadFiles, 0);
  EXPECT_EQ(diff.downloadBytes, 0);
  EXPECT_EQ(Group(diff, "base").unchanged, 1);
  EXPECT_TRUE(Group(diff, "base").changed.empty());
}

}  // namespace

namespace {

// NEW's patch index prices a changed file at its patch; added files and patches from files the
// old version does not name keep their whole size.
TEST(CatalogueDiff, PricesChangedFilesAtThePatchesTheIndexOffers) {
  AceAbCfg v1;
  v1.hotVersion = 1;
  v1.groups = {{"levels", {Entry("level", "l1", 5000), Entry("map", "m1", 800)}}};
  AceAbCfg v2;
  v2.hotVersion = 2;
  v2.groups = {{"levels", {Entry("level", "l2", 5200), Entry("map", "m2", 900)}},
               {"dlc", {Entry("extra", "x1", 300)}}};
  QuillmereMain::AceHotFix::PatchIndex index;
  index.patches = {{"l1", "l2", "l1-l2.zst", 120, std::string(64, 'a'), 0},
                   {"m0", "m2", "m0-m2.zst", 50, std::string(64, 'b'), 0}};
  auto without = qm::tools::DiffCatalogues(v1, v2);
  EXPECT_FALSE(without.patchIndex);
  EXPECT_EQ(without.downloadBytes, 6400);
  auto with = qm::tools::DiffCatalogues(v1, v2, &index);
  EXPECT_TRUE(with.patchIndex);
  EXPECT_EQ(with.downloadBytes, 6400);
  EXPECT_EQ(with.patchedFiles, 1);
  EXPECT_EQ(with.patchedDownloadBytes, 120 + 900 + 300);
  EXPECT_EQ(Group(with, "levels").changed[0].patchBytes, 120);
  EXPECT_EQ(Group(with, "levels").changed[1].patchBytes, -1);
  EXPECT_NE(
      qm::tools::FormatDiff(with).find("downloads 3 files, 1.3 KiB (21% of version 2's 6.2 KiB)"),
      std::string::npos)
      << qm::tools::FormatDiff(with);
  EXPECT_NE(qm::tools::FormatDiff(with).find("1 of them as patches offered: 120 B in place of "
                                             "5.1 KiB (saving 5.0 KiB)"),
            std::string::npos)
      << qm::tools::FormatDiff(with);
  EXPECT_EQ(qm::tools::DiffJson(with)["patchedDownloadBytes"], 1320);
  EXPECT_EQ(qm::tools::DiffJson(with)["transfers"]["network"]["bytes"], 1320);
  EXPECT_EQ(qm::tools::DiffJson(with)["transfers"]["patch"]["wholeBytes"], 5200);
}

// Against a package, the files of NEW that the package ships are copies, counted apart from the
// download whether or not they changed, and a shipped file is never priced as a patch.
TEST(CatalogueDiff, CountsWhatOldsPackageShipsAsCopiesApartFromTheDownload) {
  AceAbCfg v1;
  v1.hotVersion = 1;
  v1.codes = {Entry("core", "c1", 100)};
  v1.groups = {{"levels", {Entry("level", "l1", 5000), Entry("map", "m1", 800)}},
               {"dlc", {Entry("extra", "x1", 300)}}};
  AceAbCfg v2;
  v2.hotVersion = 2;
  v2.codes = {Entry("core", "c1", 100)};
  v2.groups = {{"levels", {Entry("level", "l2", 5200), Entry("map", "m2", 900)}},
               {"dlc", {Entry("extra", "x2", 400)}}};
  QuillmereMain::AceHotFix::PatchIndex index;
  index.patches = {{"l1", "l2", "l1-l2.zst", 120, std::string(64, 'a'), 0},
                   {"m1", "m2", "m1-m2.zst", 50, std::string(64, 'b'), 0}};
  // The package ships v1's code and level files, and "m2" (a file a later build also put there);
  // the dlc was never in it.
  const std::set<std::string> shipped = {"c1", "l1", "m1", "m2"};
  auto diff = qm::tools::DiffCatalogues(
      v1, v2, &index, [&](const std::string& md5) { return shipped.contains(md5); });
  const auto& count = diff.plan.count;
  EXPECT_EQ(count.package.files, 2);  // core, and map's new file, shipped despite its patch
  EXPECT_EQ(count.package.bytes, 100 + 900);
  EXPECT_EQ(count.patch.files, 1);
  EXPECT_EQ(count.patch.bytes, 120);
  EXPECT_EQ(count.whole.files, 1);
  EXPECT_EQ(count.whole.bytes, 400);
  EXPECT_EQ(diff.downloadFiles, 2);
  EXPECT_EQ(diff.patchedDownloadBytes, 520);
  EXPECT_EQ(Group(diff, "codes").transfers.package.files, 1);
  EXPECT_EQ(Group(diff, "levels").changed[1].patchBytes, -1);
  EXPECT_TRUE(Group(diff, "levels").changed[1].fromPackage);
  EXPECT_FALSE(Group(diff, "levels").changed[1].download);
  std::string text = qm::tools::FormatDiff(diff);
  EXPECT_NE(text.find("downloads 2 files, 520 B"), std::string::npos) << text;
  EXPECT_NE(text.find("a fresh install copies 2 files, 1000 B, from the package"),
            std::string::npos)
      << text;
  EXPECT_EQ(qm::tools::DiffJson(diff)["transfers"]["package"]["files"], 2);
}

}  // namespace
