// What a process that links the player layer loads: a warm start to the game's entry point maps
// none of the back ends it does not use (web transfers, glyphs, the Java VM), and the first web
// request opens the web back end, whose download then works end to end.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "engine/freetype_face.h"
#include "engine/web_request_transport.h"
#include "reliability/launch_fixture.h"
#include "testsupport/http_server.h"

namespace {

using namespace std::chrono_literals;
using qmtest::ChildProcess;

// The libraries a "crash driver: libraries WHEN: ..." line lists, or nothing before it came.
std::vector<std::string> Libraries(ChildProcess& process, const std::string& when) {
  const std::string prefix = "crash driver: libraries " + when + ":";
  std::vector<std::string> names;
  bool seen = process.WaitForLine(
      [&](const std::string& line) {
        if (line.rfind(prefix, 0) != 0) return false;
        std::istringstream words(line.substr(prefix.size()));
        for (std::string name; words >> name;) names.push_back(name);
        return true;
      },
      60s);
  EXPECT_TRUE(seen) << process.output();
  return names;
}

// The names that hold `part`.
std::vector<std::string> Holding(const std::vector<std::string>& names, const std::string& part) {
  std::vector<std::string> found;
  for (const auto& name : names) {
    if (name.find(part) != std::string::npos) found.push_back(name);
  }
  return found;
}

TEST(StartLibraries, AWarmStartLoadsNoUnusedBackEndAndTheFirstDownloadOpensTheWebOne) {
  qmtest::PackageFixture fixture;
  auto source = qmtest::ProbeSource({.remoteBundles = 2, .bundleBytes = 16 * 1024});
  fixture.WritePackage(source);
  // A warm start: the last directory is complete but for the group that the driver fetches.
  auto built = fixture.WriteDirectory(source, fixture.lastDir());
  for (const auto& bundle : built.bundles) {
    if (bundle.group == "extra") std::filesystem::remove(fixture.lastDir() / bundle.fileName);
  }
  fixture.WriteDirectory(source, fixture.root() / "remote");
  qmtest::HttpServer server;
  server.ServeFolder(fixture.root() / "remote");
  ChildProcess process({qmtest::BuildProgram("qm_crash_driver").string(), "download",
                        fixture.packageDir().string(), fixture.dataDir().string(), server.url(),
                        "extra"});

  auto atEntry = Libraries(process, "at entry");
  ASSERT_FALSE(atEntry.empty());
  EXPECT_FALSE(Holding(atEntry, "libquillmere_engine.so").empty());
  for (const std::string& unused :
       {std::string(engine::WebTransportModuleName()), std::string(engine::GlyphSourceModuleName()),
        std::string("libcurl"), std::string("libfreetype"), std::string("libjvm")}) {
    EXPECT_EQ(Holding(atEntry, unused), std::vector<std::string>{}) << unused;
  }

  auto afterDownload = Libraries(process, "after the download");
  ASSERT_FALSE(afterDownload.empty());
  EXPECT_EQ(Holding(afterDownload, engine::WebTransportModuleName()),
            std::vector<std::string>{engine::WebTransportModuleName()});
  EXPECT_FALSE(Holding(afterDownload, "libcurl").empty());
  EXPECT_EQ(Holding(afterDownload, engine::GlyphSourceModuleName()), std::vector<std::string>{});
  EXPECT_TRUE(process.WaitForLine(
      [](const std::string& line) { return line == "crash driver: download complete"; }, 60s))
      << process.output();
  EXPECT_EQ(process.Wait(10s), 0) << process.output();
}

}  // namespace
