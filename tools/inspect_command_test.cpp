#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "catalogue/ace_ab_cfg.h"
#include "testsupport/http_server.h"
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

// Quick by default (sizes only, from one stat each), in full with --digests; a file of the wrong
// size is never called present.
TEST(InspectCommand, ReportsDamagedFilesBySizeAndWithDigestsByContent) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::BaseSetSource(1);
  source.groups.push_back({"levels",
                           true,
                           {qmtest::TextBundle("resources_short", {{"S", "short"}}),
                            qmtest::TextBundle("resources_flipped", {{"F", "flipped"}})}});
  fixture.WritePackage(source);
  const auto streaming = fixture.packageDir() / "streaming";
  auto text = [&](int id) { return qm::pack::SettingsText(fixture.settings(), id); };
  auto cfg = QuillmereMain::AceHotFix::AceAbCfg::Load(streaming / text(8));
  auto file = [&](const std::string& name) {
    return streaming / (cfg->FindAb(name)->md5 + text(2));
  };
  EXPECT_NE(Inspect(fixture, "").find("every bundle file is present"), std::string::npos);

  std::filesystem::resize_file(file("resources_short"),
                               std::filesystem::file_size(file("resources_short")) - 2);
  auto bytes = qmtest::ReadFileBytes(file("resources_flipped"));
  bytes[bytes.size() / 2] ^= 1;
  qmtest::WriteFileBytes(file("resources_flipped"), bytes);

  std::string quick = Inspect(fixture, "");
  EXPECT_EQ(quick.find("every bundle file is present"), std::string::npos) << quick;
  EXPECT_NE(quick.find("1 bundle files damaged here"), std::string::npos) << quick;
  EXPECT_NE(quick.find("resources_short ("), std::string::npos) << quick;
  EXPECT_EQ(quick.find("resources_flipped ("), std::string::npos) << quick;

  std::string full = Inspect(fixture, "--digests");
  EXPECT_NE(full.find("2 bundle files damaged here:"), std::string::npos) << full;
  EXPECT_NE(full.find("resources_flipped (" + file("resources_flipped").filename().string() +
                      "): has content digest "),
            std::string::npos)
      << full;

  auto facts = nlohmann::json::parse(Inspect(fixture, "--digests --json"));
  EXPECT_TRUE(facts["contentsChecked"]);
  ASSERT_EQ(facts["damaged"].size(), 2u) << facts.dump();
  EXPECT_EQ(facts["damaged"][0]["kind"], "wrong size");
  EXPECT_EQ(facts["damaged"][1]["kind"], "wrong digest");
  EXPECT_TRUE(facts["missing"].empty());
}

TEST(InspectCommand, SaysWhetherTheCatalogueSignatureVerifies) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource(1));
  const auto streaming = fixture.packageDir() / "streaming";
  struct Case {
    const char* what;
    void (*change)(const std::filesystem::path& streaming);
    const char* says;
  };
  const Case cases[] = {
      {"as packed", [](const std::filesystem::path&) {}, "signature   verifies"},
      {"catalogue changed after signing",
       [](const std::filesystem::path& dir) {
         std::ofstream(dir / "res_cfg.txt", std::ios::app) << "\n";
       },
       "signature   does not verify"},
      {"signature removed",
       [](const std::filesystem::path& dir) { std::filesystem::remove(dir / "res_cfg.txt.sig"); },
       "signature   missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(streaming);
    std::string table = Inspect(fixture, "");
    EXPECT_NE(table.find(c.says), std::string::npos) << table;
  }
  EXPECT_EQ(nlohmann::json::parse(Inspect(fixture, "--json"))["signature"], "missing");
}

}  // namespace
