#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "testsupport/package_fixture.h"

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

TEST(RunCommand, RefusesAMissingPackage) {
  std::string command = "'" + (BinaryDir() / "bin" / "quillmere").string() +
                        "' run --package /nonexistent/package --data /tmp 2>&1";
  Output output = RunCommand(command);
  EXPECT_NE(output.status, 0);
  EXPECT_NE(output.text.find("--package"), std::string::npos) << output.text;
}

}  // namespace
