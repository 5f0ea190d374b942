// The report page in a real headless browser (Debian's chromium): it loads without a console
// message (no script error, nothing the page's content policy had to block), its script ran to
// the end, and it shows the figures of the catalogue and of the update.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <limits>
#include <regex>
#include <sstream>

#include "engine/web_request.h"
#include "testsupport/build_paths.h"
#include "testsupport/package_fixture.h"
#include "testsupport/temp_dir.h"
#include "tools/asset_diff.h"
#include "tools/catalogue_diff.h"
#include "tools/catalogue_report.h"
#include "tools/report_page.h"

namespace {

struct Output {
  int status = -1;
  std::string text;
};

// Runs a command through the shell and collects its standard output until the pipe ends. The
// status is the raw value from pclose: 0 means a normal exit with code 0, while other values are
// encoded as for waitpid and are not plain exit codes. Standard error is included when the command
// redirects it.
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

// Single quotes keep spaces and $ literal for the shell. The path itself must hold no single
// quote.
std::string Quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

// A file that cannot be opened reads as an empty string.
std::string FileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The browser's flags for a headless run as any user, with a profile of its own.
std::string Chromium(const std::filesystem::path& profile) {
  // Logging goes to standard error, which lets the test keep the console messages apart from the
  // page that --dump-dom prints on standard output.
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
  // The level's asset changed; the dlc bundle, new in version 2, brings its one asset.
  shows("assets-changed", "1");
  shows("assets-added", "1");
  shows("assets-removed", "0");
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

// Loads `page` (with the fragment `fragment`) in the browser; the DOM once its script ran, and
// no console message on the way.
std::string RenderedDom(const std::filesystem::path& dir, const std::filesystem::path& page,
                        const std::string& fragment) {
  auto log = dir / "browser.log";
  Output dom = RunShell(Chromium(dir / "profile") + " --dump-dom " +
                        Quoted(engine::FileUrl(page) + fragment) + " 2>" + Quoted(log));
  EXPECT_EQ(dom.status, 0) << FileText(log);
  std::istringstream messages(FileText(log));
  for (std::string line; std::getline(messages, line);) {
    EXPECT_EQ(line.find(":CONSOLE"), std::string::npos) << line;
  }
  EXPECT_NE(dom.text.find("data-ready=\"yes\""), std::string::npos);
  return dom.text;
}

// The rows of the table `id` in the rendered DOM, in their order.
std::vector<std::string> Rows(const std::string& dom, const std::string& id) {
  std::size_t start = dom.find("id=\"" + id + "\"");
  std::size_t end = dom.find("</table>", start);
  if (start == std::string::npos || end == std::string::npos) return {};
  std::string table = dom.substr(start, end - start);
  std::vector<std::string> rows;
  std::regex row("<tr[^>]*>.*?</tr>");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row);
       it != std::sregex_iterator(); ++it) {
    rows.push_back(it->str());
  }
  rows.erase(rows.begin());  // the header
  return rows;
}

// A catalogue of 3000 bundles in 30 groups against its next version, which changes every third
// bundle (half of those with a patch), removes every hundredth and adds fifty, with assets that
// change inside the changed bundles: the page is built and opened with a sort and filters in its
// address, which the browser applies over the whole tables.
TEST(ReportPage, SortsAndFiltersThousandsOfBundlesInTheBrowser) {
  using QuillmereMain::AceHotFix::AceAbCfg;
  using QuillmereMain::AceHotFix::AceAbInfo;
  constexpr int kBundles = 3000;
  AceAbCfg v1;
  AceAbCfg v2;
  v1.hotVersion = 1;
  v2.hotVersion = 2;
  QuillmereMain::AceHotFix::PatchIndex index;
  std::vector<qm::tools::BundleAssets> oldAssets;
  std::vector<qm::tools::BundleAssets> newAssets;
  auto assets = [](const std::string& bundle, const std::string& version, bool extra) {
    qm::tools::BundleAssets record{.bundle = bundle};
    for (const char* name : {"mesh", "texture", "sound"}) {
      std::string content = name == std::string("texture") ? version : "same";
      record.assets.push_back({name, "TextAsset", 100, std::string(64, content[0])});
    }
    if (extra) record.assets.push_back({"added_note", "TextAsset", 7, std::string(64, 'x')});
    return record;
  };
  for (int i = 0; i < kBundles; ++i) {
    std::string name = "bundle_" + std::to_string(10000 + i);
    std::string group = "group_" + std::to_string(i / 100);
    if (v1.groups.empty() || v1.groups.back().name != group) {
      v1.groups.push_back({group, {}});
      v2.groups.push_back({group, {}});
    }
    AceAbInfo entry;
    entry.name = name;
    entry.md5 = "old" + std::to_string(i);
    entry.size = 1000 + (i * 37) % 5000;
    v1.groups.back().reses.push_back(entry);
    oldAssets.push_back(assets(name, "a", false));
    if (i % 100 == 99) continue;  // removed
    bool changed = i % 3 == 0;
    if (changed) {
      entry.md5 = "new" + std::to_string(i);
      entry.size += 10;
      if (i % 2 == 0) {
        index.patches.push_back({"old" + std::to_string(i), entry.md5, "p" + std::to_string(i),
                                 40 + i % 50, std::string(64, 'a'), 0});
      }
    }
    v2.groups.back().reses.push_back(entry);
    newAssets.push_back(assets(name, changed ? "b" : "a", changed && i % 6 == 3));
  }
  for (int i = 0; i < 50; ++i) {
    AceAbInfo entry;
    entry.name = "fresh_" + std::to_string(i);
    entry.md5 = "fresh" + std::to_string(i);
    entry.size = 700;
    v2.groups.back().reses.push_back(entry);
    newAssets.push_back(assets(entry.name, "c", false));
  }
  auto diff = qm::tools::DiffCatalogues(v1, v2, &index);
  auto assetDiff = qm::tools::DiffAssets(diff, oldAssets, newAssets);
  ASSERT_EQ(assetDiff.changed, 990);  // the texture of every changed bundle
  ASSERT_EQ(assetDiff.added, 490 + 50 * 3);
  ASSERT_EQ(assetDiff.removed, 30 * 3);

  qmtest::TempDir dir;
  qm::tools::ReportPageInput input;
  input.report = qm::tools::MakeReport(v2, dir / "res_cfg.txt", ".ab");
  input.catalogue = &v2;
  input.assets = newAssets;
  input.diff = &diff;
  input.assetDiff = &assetDiff;
  input.olderLocation = "version 1";
  const auto page = dir / "report.html";
  std::ofstream(page, std::ios::binary) << qm::tools::ReportPage(input);

  ASSERT_EQ(RunShell("command -v chromium >/dev/null").status, 0)
      << "chromium is not installed (scripts/setup.sh installs it)";
  std::string dom = RenderedDom(dir.path(), page,
                                "#bundles.filter=bundle_1004&diff.sort=6.desc&"
                                "asset-diff.filter=added_note");
  // The filter keeps bundle_1004x, ten of the bundles, and says so.
  auto bundles = Rows(dom, "bundles");
  ASSERT_EQ(bundles.size(), static_cast<std::size_t>(kBundles - 30 + 50));
  int shown = 0;
  for (const auto& row : bundles) {
    bool hidden = row.find(" hidden") != std::string::npos;
    EXPECT_EQ(!hidden, row.find(">bundle_1004") != std::string::npos) << row;
    shown += hidden ? 0 : 1;
  }
  EXPECT_EQ(shown, 10);
  EXPECT_NE(dom.find("id=\"bundles-shown\">10 of " + std::to_string(bundles.size()) + "<"),
            std::string::npos);
  // The changed bundles, most network bytes first: whole files before patches.
  auto changes = Rows(dom, "diff");
  ASSERT_EQ(changes.size(), 990u + 30u + 50u);
  std::int64_t previous = std::numeric_limits<std::int64_t>::max();
  std::regex cost(R"re(data-v="(-?\d+)"[^>]*>[^<]*</td></tr>)re");
  for (const auto& row : changes) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(row, match, cost)) << row;
    std::int64_t bytes = std::stoll(match[1]);
    EXPECT_LE(bytes, previous) << row;
    previous = bytes;
  }
  EXPECT_NE(changes.front().find(">whole<"), std::string::npos) << changes.front();
  EXPECT_NE(dom.find("id=\"patch-files\">500<"), std::string::npos);
  int notes = 0;
  for (const auto& row : Rows(dom, "asset-diff")) {
    notes += row.find(" hidden") == std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(notes, 490);

  // A stray '%' in the address leaves the rest of it working.
  dom = RenderedDom(dir.path(), page, "#bundles.filter=%E0%A4%A&bundles.sort=0.desc");
  EXPECT_NE(Rows(dom, "bundles").front().find(">fresh_9<"), std::string::npos);
}

}  // namespace
