// The report page in a real headless browser (Debian's chromium): it loads without a console
// message (no script error, nothing the page's content policy had to block), its script ran to
// the end, and it shows the figures of the catalogue and of the update.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/web_request.h"
#include "testsupport/build_paths.h"
#include "testsupport/package_fixture.h"
#include "tools/catalogue_report.h"

namespace {

struct Output {
  int status = -1;
  std::string text;
};

Output RunShell(const std::string& command) {
  Output output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> buffer{};
  for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    output.text.append(buffer.data(), n);
  }
  output.status = ::pclose(pipe);
  return output;
}

std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The browser's flags for a headless run as any user, with a profile of its own.
std::string Chromium(const std::filesystem::path& profile) {
  return "chromium --headless --no-sandbox --disable-gpu --no-first-run --mute-audio "
         "--user-data-dir=" +
         Quoted(profile) + " --enable-logging=stderr --v=0";
}

TEST(ReportCommand, PageLoadsInAHeadlessBrowserWithoutErrorsAndShowsTheFigures) {
  qmtest::PackageFixture fixture;
  auto v1 = qmtest::BaseSetSource(1);
  v1.groups.push_back({"levels", true, {qmtest::TextBundle("resources_levels", {{"One", "1"}})}});
  auto v2 = qmtest::BaseSetSource(2);
  v2.groups.push_back(
      {"levels", true, {qmtest::TextBundle("resources_levels", {{"One", "two <b>&</b>"}})}});
  v2.groups.push_back({"dlc", false, {qmtest::TextBundle("resources_dlc", {{"Extra", "x"}})}});
  fixture.WritePackage(v1);
  auto built = fixture.WriteDirectory(v2, fixture.root() / "remote");
  std::int64_t total = 0;
  std::int64_t download = 0;
  for (const auto& bundle : built.bundles) {
    total += static_cast<std::int64_t>(bundle.bytes.size());
    if (bundle.name == "resources_levels" || bundle.name == "resources_dlc") {
      download += static_cast<std::int64_t>(bundle.bytes.size());
    }
  }

  auto tool = qmtest::BinaryDir() / "bin" / "quillmere";
  auto page = fixture.root() / "report.html";
  Output written =
      RunShell(Quoted(tool) + " report " + Quoted(fixture.root() / "remote") + " --against " +
               Quoted(fixture.packageDir()) + " -o " + Quoted(page) + " 2>&1");
  ASSERT_EQ(written.status, 0) << written.text;
  std::string html = FileText(page);
  EXPECT_EQ(html.find("src=\"http"), std::string::npos);
  EXPECT_EQ(html.find("href=\"http"), std::string::npos);
  EXPECT_NE(html.find("<svg"), std::string::npos);  // the graph, rendered inline

  ASSERT_EQ(RunShell("command -v chromium >/dev/null").status, 0)
      << "chromium is not installed (scripts/setup.sh installs it)";
  auto log = fixture.root() / "browser.log";
  Output dom = RunShell(Chromium(fixture.root() / "profile") + " --dump-dom " +
                        Quoted(engine::FileUrl(page)) + " 2>" + Quoted(log));
  ASSERT_EQ(dom.status, 0) << FileText(log);
  std::istringstream messages(FileText(log));
  for (std::string line; std::getline(messages, line);) {
    EXPECT_EQ(line.find(":CONSOLE"), std::string::npos) << line;
  }
  EXPECT_NE(dom.text.find("data-ready=\"yes\""), std::string::npos) << dom.text;
  auto shows = [&](const std::string& id, const std::string& value) {
    std::string element = "id=\"" + id + "\">" + value + "<";
    EXPECT_NE(dom.text.find(element), std::string::npos) << element;
  };
  shows("total-bytes", qm::tools::ByteSize(total));
  shows("bundle-count", std::to_string(built.bundles.size()));
  shows("download-files", "2");
  shows("download-bytes", qm::tools::ByteSize(download));
  EXPECT_NE(dom.text.find("id=\"encrypted-share\""), std::string::npos);
  EXPECT_NE(dom.text.find(">resources_dlc<"), std::string::npos);
  EXPECT_NE(dom.text.find(">One<"), std::string::npos);  // an asset, with its size
  EXPECT_EQ(dom.text.find("<b>&"), std::string::npos);   // names never become markup

  // A screenshot of the page, kept in the temporary folder only.
  auto shot = fixture.root() / "report.png";
  Output screenshot = RunShell(Chromium(fixture.root() / "profile") + " --window-size=1280,2400 " +
                               "--screenshot=" + Quoted(shot) + " " +
                               Quoted(engine::FileUrl(page)) + " 2>/dev/null");
  ASSERT_EQ(screenshot.status, 0);
  std::string png = FileText(shot);
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

}  // namespace
