#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>

#include "testsupport/http_server.h"
#include "testsupport/package_fixture.h"
#include "testsupport/temp_dir.h"

namespace {

std::filesystem::path BinaryDir() {
  const char* dir = std::getenv("QM_BINARY_DIR");
  return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path(".");
}

struct Output {
  int status = -1;
  std::string text;
};

// Runs a command line and collects its standard output.
Output RunCommand(const std::string& command) {
  Output output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  std::size_t n = 0;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
    output.text.append(buffer.data(), n);
  output.status = ::pclose(pipe);
  return output;
}

TEST(RunCommand, StartsTheGameOnAFreshAndAgainOnAWarmDataDirectory) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::BaseSetSource();
  std::ifstream in(BinaryDir() / "lib" / "libqm_probe_module.so", std::ios::binary);
  std::vector<std::uint8_t> module{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  for (auto& code : source.codes) {
    if (code.module) code.module = module;
  }
  fixture.WritePackage(source);
  std::string command = "'" + (BinaryDir() / "bin" / "quillmere").string() + "' run --package '" +
                        fixture.packageDir().string() + "' --data '" +
                        (fixture.root() / "fresh").string() +
                        "' --frames 300 --fps 300 2>/dev/null";
  for (const char* start : {"fresh", "warm"}) {
    SCOPED_TRACE(start);
    Output output = RunCommand(command);
    EXPECT_EQ(output.status, 0);
    EXPECT_NE(output.text.find("probe module entry 1"), std::string::npos) << output.text;
    // A desktop run logs: the launcher's own lines are printed too.
    EXPECT_NE(output.text.find(fixture.settings().texts["loges"]["-1041"].get<std::string>()),
              std::string::npos);
  }
  EXPECT_TRUE(std::filesystem::exists(fixture.root() / "fresh"));
}

TEST(RunCommand, ExampleGameReportsWhatItFoundAndQuits) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::BaseSetSource();
  std::ifstream in(BinaryDir() / "lib" / "libquillmere_example_game.so", std::ios::binary);
  std::vector<std::uint8_t> module{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
  for (auto& code : source.codes) {
    if (code.module) code.module = module;
  }
  // Bundles outside the base group arrive by download; the game's first look-up uses the base.
  auto& base = source.groups.front().bundles;
  base.push_back(qmtest::TextBundle("resources_shared", {{"Palette", "warm"}}, {}, true));
  base.push_back(qmtest::TextBundle("resources_texts", {{"Welcome.txt", "Hello, player"}},
                                    {"resources_shared"}));
  fixture.WritePackage(source);
  std::string command = "'" + (BinaryDir() / "bin" / "quillmere").string() + "' run --package '" +
                        fixture.packageDir().string() + "' --data '" + fixture.dataDir().string() +
                        "' --frames 3000 --fps 300 2>&1";
  for (const char* start : {"fresh", "warm"}) {
    SCOPED_TRACE(start);
    Output output = RunCommand(command);
    EXPECT_EQ(output.status, 0);
    EXPECT_NE(output.text.find("example game: Texts/Welcome.txt from resources_texts (13 bytes): "
                               "Hello, player"),
              std::string::npos)
        << output.text;
    EXPECT_NE(output.text.find("dependencies opened with it: resources_shared"), std::string::npos);
    EXPECT_NE(output.text.find("the game quit"), std::string::npos);
  }
}

std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

std::set<std::string> FileNames(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

void Contains(const std::string& text, const std::string& part) {
  EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
}

// The main job end to end: the example project packed as version 1, a changed copy packed as the
// version 2 remote root and served on loopback, and the example game started on a fresh and then
// a warm data directory.
TEST(RunCommand, ExampleGameUpdatesToTheServedHotFixThenStartsWarm) {
  qmtest::TempDir dir;
  const std::filesystem::path tool = BinaryDir() / "bin" / "quillmere";
  const std::filesystem::path module = BinaryDir() / "lib" / "libquillmere_example_game.so";
  const std::filesystem::path project = std::filesystem::path(QM_SOURCE_DIR) / "examples/project";
  auto pack = [&](const std::filesystem::path& from, const std::string& where) {
    Output output = RunCommand(Quoted(tool) + " pack " + Quoted(from) + " " + where + " --module " +
                               Quoted(module) + " 2>&1");
    ASSERT_EQ(output.status, 0) << output.text;
  };
  pack(project, "-o " + Quoted(dir / "package"));
  std::filesystem::copy(project, dir / "v2", std::filesystem::copy_options::recursive);
  std::ofstream(dir / "v2/bundles/levels/Level1.json") << R"({"level": 1, "name": "Flooded"})";
  std::ofstream(dir / "v2/bundles/dlc/Bonus.json") << R"({"level": 99, "name": "Version two"})";
  pack(dir / "v2", "--remote-root " + Quoted(dir / "remote") + " --hot-version 2");

  // Only the changed bundle files and the catalogue need the server; the rest ship in the package.
  std::set<std::string> shipped = FileNames(dir / "package/streaming");
  std::set<std::string> expected_paths;
  for (const auto& name : FileNames(dir / "remote")) {
    if (!shipped.contains(name) || name == "res_cfg.txt") expected_paths.insert("/" + name);
  }
  ASSERT_EQ(expected_paths.size(), 3u);

  qmtest::HttpServer server;
  server.ServeFolder(dir / "remote");
  std::string command = "QUILLMERE_REMOTE_ROOT=" + server.url() + " " + Quoted(tool) +
                        " run --package " + Quoted(dir / "package") + " --data " +
                        Quoted(dir / "data") + " --frames 3000 --fps 300 2>&1";

  Output fresh = RunCommand(command);
  EXPECT_EQ(fresh.status, 0);
  Contains(fresh.text,
           "adopted the remote catalogue: hot-fix version 2 (was 1), 11 bundles, "
           "11 not local yet");
  Contains(fresh.text, "download complete: 11 of 11 files");
  Contains(fresh.text, "preload of group ui done");
  Contains(fresh.text, R"(Levels/Level1.json from resources_levels of hot-fix version 2: )"
                       R"({"level": 1, "name": "Flooded"})");
  Contains(fresh.text, R"(Dlc/Bonus.json from resources_dlc of hot-fix version 2: )"
                       R"({"level": 99, "name": "Version two"})");
  Contains(fresh.text,
           "music source: playing Chime.wav (0.30 s), volume 1, loop off, bypasses "
           "effects, ignores listener pause");
  Contains(fresh.text, "script: hello from Lua 5.4");
  Contains(fresh.text, "script: score 1,234,567, coins 98.7K, share 0.66");
  Contains(fresh.text, "script: played Sounds/Chime as a one-shot; music volume 1.0, music on");
  Contains(fresh.text,
           "effect source after the script: stopped no clip, volume 1, loop off, "
           "one-shot of Chime.wav");
  Contains(fresh.text, "the game quit");
  std::set<std::string> asked;
  for (const auto& seen : server.requests()) asked.insert(seen.path);
  EXPECT_EQ(asked, expected_paths);
  // Every bundle of version 2 now lies in the current hot-fix directory.
  std::set<std::string> current = FileNames(dir / "data/HotFix/cur");
  for (const auto& name : FileNames(dir / "remote")) EXPECT_TRUE(current.contains(name)) << name;

  std::size_t requests_before = server.requests().size();
  Output warm = RunCommand(command);
  EXPECT_EQ(warm.status, 0);
  Contains(warm.text, "nothing to download: every bundle of hot-fix version 2 is local");
  Contains(warm.text, R"({"level": 1, "name": "Flooded"})");
  Contains(warm.text, "script: played Sounds/Chime as a one-shot");
  Contains(warm.text, "the game quit");
  EXPECT_EQ(warm.text.find("download complete"), std::string::npos);
  // The warm start asks the server for the catalogue only.
  ASSERT_EQ(server.requests().size(), requests_before + 1);
  EXPECT_EQ(server.requests().back().path, "/res_cfg.txt");
}

TEST(RunCommand, RefusesAMissingPackage) {
  std::string command = "'" + (BinaryDir() / "bin" / "quillmere").string() +
                        "' run --package /nonexistent/package --data /tmp 2>&1";
  Output output = RunCommand(command);
  EXPECT_NE(output.status, 0);
  EXPECT_NE(output.text.find("--package"), std::string::npos) << output.text;
}

}  // namespace
