#include "tools/catalogue_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "pack/patch_build.h"
#include "strings/main_const.h"
#include "testsupport/http_server.h"
#include "testsupport/package_fixture.h"

namespace {

using QuillmereMain::AceHotFix::AceAbCfg;

TEST(CatalogueReport, SummarisesGroupsEncryptionAndMissingFiles) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource(4));
  const std::string catalogue_name = fixture.settings().texts["names"]["8"].get<std::string>();
  const std::string ext = fixture.settings().texts["names"]["2"].get<std::string>();
  std::filesystem::path file;
  // The last argument is an output that receives the path of the catalogue found. MakeReport needs
  // it because it looks for the bundle files in that catalogue's directory.
  AceAbCfg catalogue = qm::tools::LoadCatalogueAt(fixture.packageDir(), catalogue_name, file);
  EXPECT_EQ(file, fixture.packageDir() / "streaming" / catalogue_name);

  auto report = qm::tools::MakeReport(catalogue, file, ext);
  EXPECT_EQ(report.hotVersion, 4);
  ASSERT_GE(report.groups.size(), 2u);
  // The codes come first as a group of their own, so catalogue.groups[i] is reported as
  // report.groups[i + 1].
  EXPECT_EQ(report.groups[0].name, "codes");
  EXPECT_EQ(report.groups[0].bundles, static_cast<int>(catalogue.codes.size()));
  EXPECT_GT(report.encryptedBundles, 0);
  // Strict on both sides: the base set must hold encrypted and plain bundles alike, or this would
  // not show that the two are told apart.
  EXPECT_LT(report.encryptedBundles, report.bundles);
  EXPECT_TRUE(report.missing.empty());

  const auto& first = catalogue.groups[0].reses[0];
  // On disk a bundle is named by its md5 plus the extension, while the report lists a missing one
  // by its catalogue name.
  std::filesystem::remove(file.parent_path() / (first.md5 + ext));
  report = qm::tools::MakeReport(catalogue, file, ext);
  EXPECT_EQ(report.missing, (std::vector<std::string>{first.name}));
  EXPECT_NE(qm::tools::FormatReport(report).find(first.name), std::string::npos);
}

// A remote root with patches from the package: what they cost against the files they bring.
TEST(CatalogueReport, SumsUpThePatchesBesideTheCatalogue) {
  qmtest::PackageFixture fixture;
  auto source = [](int version) {
    auto s = qmtest::BaseSetSource(version);
    // Map.bin has the same 20000 bytes in both versions and only the short Note.txt differs, so
    // the bundle changes while most of its content stays, which gives a patch something to save.
    s.groups.push_back({"levels",
                        true,
                        {{"resources_levels",
                          true,
                          {},
                          {{"Map.bin", "TextAsset", qmtest::PatternBytes(20000, 4)},
                           qmtest::TextAssetSource("Note.txt", std::to_string(version))}}}});
    return s;
  };
  // Version 1 exists only as the package and version 2 only as the remote root; the patches lead
  // from the first to the second.
  fixture.WritePackage(source(1));
  auto root = fixture.root() / "remote";
  auto v2 = fixture.WriteDirectory(source(2), root);
  auto patches = qm::pack::BuildPatches(
      fixture.settings(), v2, {qm::pack::LoadOldVersion(fixture.settings(), fixture.packageDir())},
      3);
  qm::pack::WritePatches(fixture.settings(), v2, patches, root);
  ASSERT_EQ(patches.patches.size(), 1u);
  const auto& patch = patches.patches[0];

  const auto& names = fixture.settings().texts["names"];
  std::filesystem::path file;
  AceAbCfg catalogue = qm::tools::LoadCatalogueAt(root, names["8"].get<std::string>(), file);
  auto report = qm::tools::MakeReport(catalogue, file, names["2"].get<std::string>(),
                                      names["112"].get<std::string>());
  ASSERT_TRUE(report.patches.has_value());
  EXPECT_TRUE(report.patches->indexPresent);
  EXPECT_EQ(report.patches->patches, 1);
  EXPECT_EQ(report.patches->oldStems, 1);
  EXPECT_EQ(report.patches->patchBytes, patch.entry.size);
  EXPECT_EQ(report.patches->wholeBytes, patch.wholeSize);
  EXPECT_TRUE(report.patches->missingFiles.empty());
  EXPECT_NE(qm::tools::FormatReport(report).find("patches: 1 from 1 old files"), std::string::npos);

  // The index still lists this patch, so the report has to compare the index with the files
  // present. The index itself must stay intact until this check is done.
  std::filesystem::remove(root / patch.entry.file);
  report = qm::tools::MakeReport(catalogue, file, names["2"].get<std::string>(),
                                 names["112"].get<std::string>());
  EXPECT_EQ(report.patches->missingFiles, std::vector<std::string>{patch.entry.file});
  // A lone brace is not complete JSON. The failure is expected in indexError, not as an exception.
  qmtest::WriteFileBytes(root / names["112"].get<std::string>(), qmtest::BytesOf("{"));
  report = qm::tools::MakeReport(catalogue, file, names["2"].get<std::string>(),
                                 names["112"].get<std::string>());
  EXPECT_FALSE(report.patches->indexError.empty());
  // With the index gone, report.patches still holds a value and only indexPresent turns false.
  std::filesystem::remove(root / names["112"].get<std::string>());
  report = qm::tools::MakeReport(catalogue, file, names["2"].get<std::string>(),
                                 names["112"].get<std::string>());
  EXPECT_FALSE(report.patches->indexPresent);
  EXPECT_NE(qm::tools::FormatReport(report).find("no patch index"), std::string::npos);
}

TEST(CatalogueReport, GraphHasAnEdgePerParentAndQuotesNames) {
  AceAbCfg catalogue;
  catalogue.codes.push_back({.e = 1, .name = "code", .md5 = "c"});
  catalogue.groups.push_back({.name = "base",
                              .reses = {{.name = "a\"b", .md5 = "1"},
                                        {.name = "ui", .md5 = "2", .parents = {"a\"b", "code"}}}});
  std::string dot = qm::tools::DependencyGraphDot(catalogue);
  // The name a"b must appear in the DOT text with its quote escaped by a backslash, and the edge
  // runs from the bundle to its parent.
  EXPECT_NE(dot.find("\"ui\" -> \"a\\\"b\";"), std::string::npos) << dot;
  EXPECT_NE(dot.find("\"ui\" -> \"code\";"), std::string::npos);
  EXPECT_NE(dot.find("\"code\" [shape=box, style=dashed]"), std::string::npos);
}

TEST(CatalogueReport, HostileSizesAreRefusedAtLoadAndTotalsNeverWrap) {
  qmtest::TempDir dir;
  AceAbCfg hostile;
  hostile.codes.push_back({.name = "a", .md5 = "1", .size = -5});
  { std::ofstream(dir / "res_cfg.txt") << hostile.ToFileText(); }
  std::filesystem::path file;
  // ToFileText writes the size of -5 without complaint, so it is the load that has to refuse it.
  EXPECT_THROW(qm::tools::LoadCatalogueAt(dir.path(), "res_cfg.txt", file),
               QuillmereMain::AceHotFix::CatalogueError);

  // A catalogue made in memory is summed without overflow all the same.
  AceAbCfg big;
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  big.codes.push_back({.e = 1, .name = "a", .md5 = "1", .size = top});
  big.groups.push_back({.name = "g", .reses = {{.e = 1, .name = "b", .md5 = "2", .size = top}}});
  auto report = qm::tools::MakeReport(big, dir / "res_cfg.txt", ".ab");
  // The code and the group bundle are each at the 64-bit maximum, so a plain sum would overflow;
  // the total is expected to stop at the maximum.
  EXPECT_EQ(report.bytes, top);
  EXPECT_EQ(report.encryptedBytes, top);
  EXPECT_EQ(report.groups[1].bytes, top);
}

TEST(CatalogueReport, NoCatalogueIsAClearError) {
  qmtest::TempDir dir;
  std::filesystem::path file;
  EXPECT_THROW(qm::tools::LoadCatalogueAt(dir.path(), "res_cfg.txt", file), std::runtime_error);
}

}  // namespace
