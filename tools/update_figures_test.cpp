// The figures of one update, as the example game's round trip shows them: `diff`, the report
// page, the game's progress and summary, and `quillmere run`'s account must all say what the
// server's log says it served: the same number of bundle files and patches and the same bytes,
// with the package's copies counted apart and never as served.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <vector>

#include <nlohmann/json.hpp>

#include "testsupport/build_paths.h"
#include "testsupport/temp_dir.h"
#include "tools/catalogue_report.h"
#include "tools/static_server.h"

namespace {

namespace fs = std::filesystem;

struct Output {
  int status = -1;
  std::string text;
};

Output Shell(const std::string& command) {
  Output output;
  std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return output;
  std::array<char, 4096> buffer{};
  for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    output.text.append(buffer.data(), n);
  }
  output.status = ::pclose(pipe);
  return output;
}

std::string Quoted(const fs::path& path) {
  return "'" + path.string() + "'";
}

std::string FileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The first match of `pattern` in `text`, its groups from 1; fails the test when there is none.
std::smatch Find(const std::string& text, const std::string& pattern) {
  std::smatch match;
  EXPECT_TRUE(std::regex_search(text, match, std::regex(pattern)))
      << "no line matches " << pattern << " in:\n"
      << text;
  return match;
}

// What the server's log says it answered with a body, by kind of file.
struct Served {
  int files = 0;  // bundle files and patches
  std::int64_t bytes = 0;
  int patches = 0;
  std::int64_t patchBytes = 0;
};

Served FromLog(const std::vector<std::string>& lines, const std::string& bundleExt) {
  Served served;
  const std::regex line(R"(^GET /(\S+) (\d+) (\d+) bytes)");
  for (const auto& text : lines) {
    std::smatch match;
    if (!std::regex_search(text, match, line) || match[2] != "200") continue;
    const std::string name = match[1];
    const std::int64_t bytes = std::stoll(match[3]);
    bool patch = name.ends_with(".zst");
    if (!patch && !name.ends_with(bundleExt)) continue;  // catalogue, envelope, patch index
    ++served.files;
    served.bytes += bytes;
    if (patch) {
      ++served.patches;
      served.patchBytes += bytes;
    }
  }
  return served;
}

TEST(UpdateFigures, DiffReportGameAndRunAgreeWithTheServersLog) {
  qmtest::TempDir dir;
  const fs::path bin = qmtest::BinaryDir() / "bin";
  const std::string tool = Quoted(bin / "quillmere");
  const std::string module =
      " --module " + Quoted(qmtest::BinaryDir() / "lib" / "libquillmere_example_game.so");
  const fs::path project = qmtest::SourceDir() / "examples" / "project";
  Output packed = Shell(tool + " pack " + Quoted(project) + " -o " + Quoted(dir / "package") +
                        module + " --allow-development-keys");
  ASSERT_EQ(packed.status, 0) << packed.text;
  // Version 2 changes a level and the welcome text (both priced as patches against the package)
  // and the downloadable content, which grows by a larger asset.
  fs::copy(project, dir / "v2", fs::copy_options::recursive);
  Write(dir / "v2/bundles/levels/Level1.json", R"({"level": 1, "name": "Meadow in bloom"})");
  Write(dir / "v2/bundles/texts/Welcome.txt", "Welcome to hot-fix 2.\n");
  Write(dir / "v2/bundles/dlc/Bonus.json", R"({"level": 99, "name": "Arrived with hot-fix 2"})");
  std::string artwork;
  for (int i = 0; i < 24000; ++i) artwork += std::to_string(i * 7919 % 10007) + ",";
  Write(dir / "v2/bundles/dlc/Artwork.bin", artwork);
  packed = Shell(tool + " pack " + Quoted(dir / "v2") + " --remote-root " + Quoted(dir / "remote") +
                 " --hot-version 2 --patch-from " + Quoted(dir / "package") + module +
                 " --allow-development-keys");
  ASSERT_EQ(packed.status, 0) << packed.text;

  Output diffed =
      Shell(tool + " diff " + Quoted(dir / "package") + " " + Quoted(dir / "remote") + " --json");
  ASSERT_EQ(diffed.status, 0) << diffed.text;
  const auto diff = nlohmann::json::parse(diffed.text);
  Output reported = Shell(tool + " report " + Quoted(dir / "remote") + " --against " +
                          Quoted(dir / "package") + " -o " + Quoted(dir / "report.html"));
  ASSERT_EQ(reported.status, 0) << reported.text;
  const std::string page = FileText(dir / "report.html");

  std::mutex mutex;
  std::vector<std::string> log;
  qm::tools::StaticServer server({.root = dir / "remote", .log = [&](const std::string& line) {
                                    std::lock_guard lock(mutex);
                                    log.push_back(line);
                                  }});
  server.Start();
  Output ran = Shell("QUILLMERE_REMOTE_ROOT=" + server.url() + " " + tool + " run --package " +
                     Quoted(dir / "package") + " --data " + Quoted(dir / "data") +
                     " --frames 3000 --fps 300");
  server.Stop();
  ASSERT_EQ(ran.status, 0) << ran.text;
  const std::string& text = ran.text;
  Served served;
  {
    std::lock_guard lock(mutex);
    served = FromLog(log, ".ab");
  }
  ASSERT_EQ(served.files, 3) << text;  // the dlc whole, the level and the text as patches
  ASSERT_EQ(served.patches, 2) << text;
  const std::string bytes = qm::tools::ByteSize(served.bytes);

  // diff, as JSON and on the report page.
  const auto& transfers = diff["transfers"];
  EXPECT_EQ(transfers["network"]["files"], served.files);
  EXPECT_EQ(transfers["network"]["bytes"], served.bytes);
  EXPECT_EQ(transfers["patch"]["files"], served.patches);
  EXPECT_EQ(transfers["patch"]["bytes"], served.patchBytes);
  EXPECT_EQ(diff["patchedDownloadBytes"], served.bytes);
  const int copies = transfers["package"]["files"].get<int>();
  EXPECT_GT(copies, 0);
  auto shows = [&](const std::string& id, const std::string& value) {
    std::string element = "id=\"" + id + "\">" + value + "<";
    EXPECT_NE(page.find(element), std::string::npos) << element;
  };
  shows("download-files", std::to_string(served.files));
  shows("download-bytes", bytes);
  shows("patch-files", std::to_string(served.patches));
  shows("patch-bytes", qm::tools::ByteSize(served.patchBytes));
  shows("package-files", std::to_string(copies));
  shows("package-bytes", qm::tools::ByteSize(transfers["package"]["bytes"].get<std::int64_t>()));
  // The level's and the text's assets changed; the dlc's old file is in no package, so its assets
  // are not compared, which the page says rather than showing no change.
  shows("assets-changed", "2");
  EXPECT_NE(page.find("<td>resources_dlc</td><td>dlc</td><td>changed</td><td colspan=\"3\" "
                      "data-v=\"-1\">not compared</td>"),
            std::string::npos);

  // diff prices the package's files; on the device the base set's that version 2 keeps are
  // already in the last directory, and the current one takes them as second names, no copy.
  int shared = 0;
  for (const auto& entry : fs::directory_iterator(dir / "data/HotFix/cur")) {
    std::error_code unknown;
    if (entry.path().extension() == ".ab" &&
        fs::equivalent(entry.path(), dir / "data/HotFix/last" / entry.path().filename(), unknown)) {
      ++shared;
    }
  }
  EXPECT_GT(shared, 0);
  const int copied = copies - shared;

  // The game: what it announces, what its progress ends at, and its summary.
  auto announced = Find(
      text,
      R"(downloading (\d+) files, ([^(;]+?) \((\d+) as patches, saving [^)]+\); copying (\d+) files, )");
  EXPECT_EQ(announced[1], std::to_string(served.files));
  EXPECT_EQ(announced[2], bytes);
  EXPECT_EQ(announced[3], std::to_string(served.patches));
  EXPECT_EQ(announced[4], std::to_string(copied));
  auto complete = Find(text, R"(download complete: (\d+) of (\d+) files, (.+?) of (.+?) in )");
  EXPECT_EQ(complete[1], std::to_string(served.files));
  EXPECT_EQ(complete[2], std::to_string(served.files));
  EXPECT_EQ(complete[3], bytes);
  EXPECT_EQ(complete[4], bytes);
  auto summary = Find(
      text, R"(downloaded (\d+) of (\d+) files \((\d+) bytes\), copied (\d+) from the package)");
  EXPECT_EQ(summary[1], std::to_string(served.files));
  EXPECT_EQ(summary[3], std::to_string(served.bytes));
  EXPECT_EQ(summary[4], std::to_string(copied));

  // quillmere run: the start-up's copies of the base set and the update's copies, apart and
  // together, and the files fetched with their bytes.
  auto account =
      Find(text, R"(quillmere run: hot-fix version 2, (\d+) files copied from the package )"
                 R"(\([^;]*; (\d+) at start-up, (\d+) by the update\), (\d+) files fetched )"
                 R"(\(([^;)]+); (\d+) as patches)");
  auto baseSet = Find(text, R"(base set ready: .*\((\d+) files copied)");
  EXPECT_EQ(account[2], baseSet[1]);
  EXPECT_EQ(account[3], std::to_string(copied));
  EXPECT_EQ(std::stoi(account[1]), std::stoi(baseSet[1]) + copied);
  EXPECT_EQ(account[4], std::to_string(served.files));
  EXPECT_EQ(account[5], bytes);
  EXPECT_EQ(account[6], std::to_string(served.patches));
}

}  // namespace
