#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testsupport/package_fixture.h"

namespace {

std::string Inspect(const qmtest::PackageFixture& fixture, const std::string& options) {
  const char* dir = std::getenv("QM_BINARY_DIR");
  auto tool = std::filesystem::path(dir != nullptr ? dir : ".") / "bin" / "quillmere";
  std::string command = "'" + tool.string() + "' inspect '" + fixture.packageDir().string() + "' " +
                        options + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string text;
  std::array<char, 4096> buffer{};
  for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    text.append(buffer.data(), n);
  }
  EXPECT_EQ(::pclose(pipe), 0) << text;
  return text;
}

TEST(InspectCommand, TableAloneUnlessTheGraphIsAskedForAndAssetSizesInJson) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::BaseSetSource(1);
  source.groups.push_back(
      {"levels", true, {qmtest::TextBundle("resources_levels", {{"One", "12345"}})}});
  fixture.WritePackage(source);

  std::string table = Inspect(fixture, "");
  EXPECT_NE(table.find("hot-fix version 1"), std::string::npos) << table;
  EXPECT_EQ(table.find("digraph"), std::string::npos) << table;

  std::string assets = Inspect(fixture, "--assets");
  bool listed = false;
  std::istringstream lines(assets);
  for (std::string line; std::getline(lines, line);) {
    listed |= line.rfind("One ", 0) == 0 && line.find(" resources_levels ") != std::string::npos &&
              line.size() > 4 && line.compare(line.size() - 4, 4, " 5 B") == 0;
  }
  EXPECT_TRUE(listed) << assets;

  std::string dot = Inspect(fixture, "--dot -");
  EXPECT_EQ(dot.rfind("digraph bundles {", 0), 0u) << dot;
  EXPECT_NE(dot.find("cluster_legend"), std::string::npos);
  EXPECT_EQ(dot.find("hot-fix version"), std::string::npos);

  auto facts = nlohmann::json::parse(Inspect(fixture, "--json"));
  bool found = false;
  for (const auto& bundle : facts["assets"]) {
    if (bundle["bundle"] != "resources_levels") continue;
    ASSERT_EQ(bundle["assets"].size(), 1u);
    EXPECT_EQ(bundle["assets"][0]["name"], "One");
    EXPECT_EQ(bundle["assets"][0]["bytes"], 5);
    found = true;
  }
  EXPECT_TRUE(found) << facts.dump();
  // Encrypted bundles are listed too, decrypted with the settings' main key.
  for (const auto& bundle : facts["assets"]) {
    EXPECT_FALSE(bundle.contains("problem")) << bundle.dump();
  }
}

}  // namespace
