#include "pack/package_build.h"

#include <gtest/gtest.h>

#include <string>

#include "catalogue/ace_ab_cfg.h"
#include "testsupport/package_fixture.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceAbCfg;

// The bundle files a directory's catalogue names that are not there; "no catalogue" when the
// directory holds none that loads. What a client (or a pack killed at this moment) would find.
std::vector<std::string> MissingFiles(const fs::path& dir) {
  std::optional<AceAbCfg> cfg;
  try {
    if (fs::exists(dir / "res_cfg.txt")) cfg = AceAbCfg::Load(dir / "res_cfg.txt");
  } catch (const std::exception& error) {
    // A load failure becomes a list entry, so the comparison with an empty list fails and shows
    // the reason.
    return {std::string("catalogue does not load: ") + error.what()};
  }
  if (!cfg) return {};
  std::vector<std::string> missing;
  auto check = [&](const QuillmereMain::AceHotFix::AceAbInfo& entry, bool shipped) {
    if (shipped && !fs::exists(dir / (entry.md5 + ".ab"))) missing.push_back(entry.name);
  };
  for (const auto& entry : cfg->codes) check(entry, true);
  for (const auto& group : cfg->groups) {
    // The remote_only group stays out of a package by design, so its files are expected everywhere
    // but in streaming/.
    bool shipped = dir.filename() != "streaming" || group.name != "remote_only";
    for (const auto& entry : group.reses) check(entry, shipped);
  }
  return missing;
}

// The number goes into the texts, "texts 1" against "texts 2", so these bundles get new stems and
// the second write has new files to add.
qm::pack::PackageSource Version(std::int32_t version) {
  auto source = qmtest::BaseSetSource(version);
  source.groups.push_back(
      {"remote_only",
       false,
       {qmtest::TextBundle("resources_extra", {{"E", "extra " + std::to_string(version)}})}});
  source.groups[0].bundles.push_back(
      qmtest::TextBundle("resources_texts", {{"T", "texts " + std::to_string(version)}}));
  return source;
}

TEST(Publishing, OverAnOlderVersionTheCatalogueNeverNamesAFileNotWrittenYet) {
  qmtest::PackageFixture fixture;
  for (bool package : {false, true}) {
    SCOPED_TRACE(package ? "package" : "remote root");
    fs::path dir = package ? fixture.packageDir() / "streaming" : fixture.root() / "remote";
    auto write = [&](const qm::pack::BuiltPackage& built, const qm::pack::BundleWritten& each) {
      if (package) {
        qm::pack::WritePackage(fixture.settings(), built, fixture.packageDir(), each);
      } else {
        qm::pack::WriteRemoteRoot(fixture.settings(), built, dir, each);
      }
    };
    write(qm::pack::BuildPackage(fixture.settings(), Version(1)), {});
    auto two = qm::pack::BuildPackage(fixture.settings(), Version(2));
    int points = 0;
    // After each bundle file is a moment a kill may end the pack.
    write(two, [&](const qm::pack::BuiltBundle& bundle, const fs::path&) {
      ++points;
      EXPECT_EQ(MissingFiles(dir), std::vector<std::string>{}) << "after " << bundle.name;
      // Version 1 must stay in force until the last bundle file is down; a 2 here would mean the
      // catalogue was replaced too early.
      EXPECT_EQ(AceAbCfg::Load(dir / "res_cfg.txt")->hotVersion, 1) << "after " << bundle.name;
    });
    // Guards against a callback that hardly runs, which would leave the checks inside it
    // unexercised.
    EXPECT_GE(points, 5);
    EXPECT_EQ(AceAbCfg::Load(dir / "res_cfg.txt")->hotVersion, 2);
    EXPECT_EQ(MissingFiles(dir), std::vector<std::string>{});
  }
}

}  // namespace
