#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "testsupport/build_paths.h"
#include "testsupport/package_fixture.h"

namespace {

std::string RunQuillmere(const std::string& arguments, int& status) {
  std::string tool = (qmtest::BinaryDir() / "bin" / "quillmere").string();
  std::FILE* pipe = ::popen(("'" + tool + "' " + arguments + " 2>&1").c_str(), "r");
  std::string text;
  std::array<char, 4096> buffer{};
  for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    text.append(buffer.data(), n);
  }
  status = ::pclose(pipe);
  return text;
}

TEST(DiffCommand, ComparesAPackageWithARemoteRootAsTextAndJson) {
  qmtest::PackageFixture fixture;
  auto v1 = qmtest::BaseSetSource(1);
  v1.groups.push_back({"levels", true, {qmtest::TextBundle("resources_levels", {{"One", "1"}})}});
  auto v2 = qmtest::BaseSetSource(2);
  v2.groups.push_back({"levels", true, {qmtest::TextBundle("resources_levels", {{"One", "2"}})}});
  v2.groups.push_back({"dlc", false, {qmtest::TextBundle("resources_dlc", {{"Extra", "x"}})}});
  fixture.WritePackage(v1);
  auto built = fixture.WriteDirectory(v2, fixture.root() / "remote");
  std::int64_t expected = 0;
  for (const auto& bundle : built.bundles) {
    // Just the changed and the added bundle count, so the check also requires the base set's
    // bundles to be the same in both versions.
    if (bundle.name == "resources_levels" || bundle.name == "resources_dlc") {
      expected += static_cast<std::int64_t>(bundle.bytes.size());
    }
  }
  std::string locations =
      "'" + fixture.packageDir().string() + "' '" + (fixture.root() / "remote").string() + "'";

  int status = -1;
  std::string json = RunQuillmere("diff " + locations + " --json", status);
  ASSERT_EQ(status, 0) << json;
  auto diff = nlohmann::json::parse(json);
  EXPECT_EQ(diff["oldVersion"], 1);
  EXPECT_EQ(diff["newVersion"], 2);
  EXPECT_EQ(diff["downloadFiles"], 2);
  EXPECT_EQ(diff["downloadBytes"], expected);

  std::string text = RunQuillmere("diff " + locations, status);
  ASSERT_EQ(status, 0) << text;
  EXPECT_NE(text.find("changed resources_levels (levels)"), std::string::npos) << text;
  EXPECT_NE(text.find("added resources_dlc (dlc)"), std::string::npos) << text;

  RunQuillmere("diff '" + fixture.packageDir().string() + "' /nonexistent", status);
  EXPECT_NE(status, 0);
}

}  // namespace
