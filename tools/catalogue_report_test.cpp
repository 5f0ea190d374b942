#include "tools/catalogue_report.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>

#include "launcher/strings/main_const.h"
#include "testsupport/package_fixture.h"

namespace {

using QuillmereMain::AceHotFix::AceAbCfg;

TEST(CatalogueReport, SummarisesGroupsEncryptionAndMissingFiles) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource(4));
  const std::string catalogue_name = fixture.settings().texts["names"]["8"].get<std::string>();
  const std::string ext = fixture.settings().texts["names"]["2"].get<std::string>();
  std::filesystem::path file;
  AceAbCfg catalogue = qm::tools::LoadCatalogueAt(fixture.packageDir(), catalogue_name, file);
  EXPECT_EQ(file, fixture.packageDir() / "streaming" / catalogue_name);

  auto report = qm::tools::MakeReport(catalogue, file, ext);
  EXPECT_EQ(report.hotVersion, 4);
  ASSERT_GE(report.groups.size(), 2u);
  EXPECT_EQ(report.groups[0].name, "codes");
  EXPECT_EQ(report.groups[0].bundles, static_cast<int>(catalogue.codes.size()));
  EXPECT_GT(report.encryptedBundles, 0);
  EXPECT_LT(report.encryptedBundles, report.bundles);
  EXPECT_TRUE(report.missing.empty());

  const auto& first = catalogue.groups[0].reses[0];
  std::filesystem::remove(file.parent_path() / (first.md5 + ext));
  report = qm::tools::MakeReport(catalogue, file, ext);
  EXPECT_EQ(report.missing, (std::vector<std::string>{first.name}));
  EXPECT_NE(qm::tools::FormatReport(report).find(first.name), std::string::npos);
}

TEST(CatalogueReport, GraphHasAnEdgePerParentAndQuotesNames) {
  AceAbCfg catalogue;
  catalogue.codes.push_back({.e = 1, .name = "code", .md5 = "c"});
  catalogue.groups.push_back({.name = "base",
                              .reses = {{.name = "a\"b", .md5 = "1"},
                                        {.name = "ui", .md5 = "2", .parents = {"a\"b", "code"}}}});
  std::string dot = qm::tools::DependencyGraphDot(catalogue);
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
  EXPECT_THROW(qm::tools::LoadCatalogueAt(dir.path(), "res_cfg.txt", file),
               QuillmereMain::AceHotFix::CatalogueError);

  // A catalogue made in memory is summed without overflow all the same.
  AceAbCfg big;
  const std::int64_t top = std::numeric_limits<std::int64_t>::max();
  big.codes.push_back({.e = 1, .name = "a", .md5 = "1", .size = top});
  big.groups.push_back({.name = "g", .reses = {{.e = 1, .name = "b", .md5 = "2", .size = top}}});
  auto report = qm::tools::MakeReport(big, dir / "res_cfg.txt", ".ab");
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
