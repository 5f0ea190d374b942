#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/ace_ab_cfg.h"
#include "testsupport/build_paths.h"
#include "testsupport/http_server.h"
#include "testsupport/package_fixture.h"
#include "tools/catalogue_report.h"

namespace {

std::string InspectAt(const std::filesystem::path& location, const std::string& options) {
  auto tool = qmtest::BinaryDir() / "bin" / "quillmere";
  std::string command =
      "'" + tool.string() + "' inspect '" + location.string() + "' " + options + " 2>&1";
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::string text;
  std::array<char, 4096> buffer{};
  for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    text.append(buffer.data(), n);
  }
  EXPECT_EQ(::pclose(pipe), 0) << text;
  return text;
}

std::string Inspect(const qmtest::PackageFixture& fixture, const std::string& options) {
  return InspectAt(fixture.packageDir(), options);
}

// A package lacks its download-only groups by design: such a group is one line, not a name per
// bundle, while a group missing only some files still names them. A player's data directory is
// inspected through its current hot-fix directory.
TEST(InspectCommand, SumsUpGroupsThatAreNotHereAndTakesADataDirectory) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::BaseSetSource(1);
  qm::pack::GroupSource dlc{"dlc", false, {}};
  for (const char* name : {"resources_dlc_a", "resources_dlc_b", "resources_dlc_c"}) {
    dlc.bundles.push_back(qmtest::TextBundle(name, {{"A", name}}));
  }
  source.groups.push_back(dlc);
  source.groups.push_back({"levels",
                           true,
                           {qmtest::TextBundle("resources_kept", {{"K", "kept"}}),
                            qmtest::TextBundle("resources_lost", {{"L", "lost"}})}});
  fixture.WritePackage(source);
  const auto streaming = fixture.packageDir() / "streaming";
  auto text = [&](int id) { return qm::pack::SettingsText(fixture.settings(), id); };
  auto cfg = QuillmereMain::AceHotFix::AceAbCfg::Load(streaming / text(8));
  std::filesystem::remove(streaming / (cfg->FindAb("resources_lost")->md5 + text(2)));

  std::string table = Inspect(fixture, "");
  EXPECT_NE(table.find("4 bundle files missing here:"), std::string::npos) << table;
  EXPECT_NE(table.find("the group dlc: none of its 3 bundle files"), std::string::npos) << table;
  EXPECT_EQ(table.find("resources_dlc_a"), std::string::npos) << table;
  EXPECT_NE(table.find("  resources_lost\n"), std::string::npos) << table;
  // The package's copies and what a remote root must serve are counted apart, in bytes too.
  std::int64_t shipped = 0;
  std::int64_t remote = 0;
  for (const auto& entry : cfg->codes) shipped += entry.size;
  for (const auto& group : cfg->groups) {
    for (const auto& entry : group.reses) {
      bool here = std::filesystem::exists(streaming / (entry.md5 + text(2)));
      (here ? shipped : remote) += entry.size;
    }
  }
  EXPECT_NE(
      table.find("the package ships " +
                 std::to_string(cfg->codes.size() + cfg->groups[0].reses.size() + 1) +
                 " bundle files, " + qm::tools::ByteSize(shipped) + ", which a player copies"),
      std::string::npos)
      << table;
  EXPECT_NE(table.find("4 bundle files, " + qm::tools::ByteSize(remote) +
                       ", come from a remote root (groups: dlc, levels)"),
            std::string::npos)
      << table;
  // The JSON facts keep every name.
  auto facts = nlohmann::json::parse(Inspect(fixture, "--json"));
  EXPECT_EQ(facts["missing"].size(), 4u);
  EXPECT_TRUE(facts["package"]);
  std::int64_t missingBytes = 0;
  for (const auto& group : facts["groups"])
    missingBytes += group["missingBytes"].get<std::int64_t>();
  EXPECT_EQ(missingBytes, remote);
  EXPECT_EQ(facts["transfers"]["package"]["bytes"], shipped);
  EXPECT_EQ(facts["transfers"]["network"]["files"], 4);
  EXPECT_EQ(facts["transfers"]["network"]["bytes"], remote);

  const auto current = fixture.dataDir() / text(5) / text(7);
  std::filesystem::create_directories(current);
  std::filesystem::copy(streaming, current);
  std::string installed = InspectAt(fixture.dataDir(), "");
  EXPECT_NE(installed.find("catalogue   " + (current / text(8)).string()), std::string::npos)
      << installed;
  EXPECT_NE(installed.find("the group dlc: none of its 3 bundle files"), std::string::npos)
      << installed;
  EXPECT_EQ(installed.find("the package ships"), std::string::npos) << installed;
}

// --svg alone renders through a scratch DOT file that does not stay behind.
TEST(InspectCommand, AnSvgAloneLeavesNoDotFile) {
  qmtest::PackageFixture fixture;
  fixture.WritePackage(qmtest::BaseSetSource(1));
  const auto out = fixture.root() / "graph";
  std::filesystem::create_directories(out);
  std::string text = Inspect(fixture, "--svg '" + (out / "deps.svg").string() + "'");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(out)) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"deps.svg"}) << text;
  EXPECT_EQ(text.find("dependency graph written to"), std::string::npos) << text;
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
    // A row counts when it starts with the padded name, names the bundle and ends in " 5 B":
    // "12345" is five bytes, and the leading space keeps "15 B" from matching. The length test
    // guards the subtraction on short lines.
    listed |= line.rfind("One ", 0) == 0 && line.find(" resources_levels ") != std::string::npos &&
              line.size() > 4 && line.compare(line.size() - 4, 4, " 5 B") == 0;
  }
  EXPECT_TRUE(listed) << assets;

  std::string dot = Inspect(fixture, "--dot -");
  // The graph must start at the very first character, since this output is meant to be piped
  // straight into Graphviz.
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
                      "): has SHA-256 "),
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
  // The cases run in order on one package and their changes add up: in the last one the catalogue
  // is still altered too, yet the signature is reported as missing. The JSON check after the loop
  // relies on that final state.
  const Case cases[] = {
      {"as packed", [](const std::filesystem::path&) {}, "signature   verifies"},
      {"catalogue changed after signing",
       [](const std::filesystem::path& dir) {
         // One appended newline changes the signed bytes while the catalogue still loads, as the
         // zero exit status expected in Inspect requires.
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
