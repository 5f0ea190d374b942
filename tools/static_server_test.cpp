#include "tools/static_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "testsupport/temp_dir.h"

namespace {

TEST(StaticServer, ServesFilesRangesAndNothingOutsideItsRoot) {
  qmtest::TempDir dir;
  std::filesystem::create_directories(dir / "root" / "sub");
  // Ten bytes whose digits equal their offsets, so a body shows directly which range was sent:
  // bytes=4- must begin with 4.
  std::ofstream(dir / "root" / "sub" / "a.ab") << "0123456789";
  std::ofstream(dir / "secret.txt") << "outside";
  qm::tools::StaticServer server({.root = dir / "root"});
  server.Start();
  httplib::Client client("127.0.0.1", server.port());

  auto whole = client.Get("/sub/a.ab");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, "0123456789");

  auto part = client.Get("/sub/a.ab", {{"Range", "bytes=4-"}});
  ASSERT_TRUE(part);
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "456789");

  // The secret file does exist one level above the root, so a 404 for it comes from the refusal of
  // ".." parts, not from absence. The last path exists too, but is a folder and not a regular
  // file.
  for (const char* path : {"/missing", "/../secret.txt", "/sub/../../secret.txt", "/sub"}) {
    auto response = client.Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 404) << path;
  }
  server.Stop();
}

TEST(StaticServer, SendsTheCacheRulesOfAPublishedRoot) {
  qmtest::TempDir dir;
  std::filesystem::create_directories(dir / "root");
  const std::string bundle = "0123456789abcdef0123456789abcdef.ab";
  std::ofstream(dir / "root" / bundle) << "bundle";
  std::ofstream(dir / "root" / "res_cfg.txt") << "catalogue";
  qm::tools::StaticServer server({.root = dir / "root"});
  server.Start();
  httplib::Client client("127.0.0.1", server.port());
  auto content = client.Get("/" + bundle);
  ASSERT_TRUE(content);
  EXPECT_EQ(content->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
  auto catalogue = client.Get("/res_cfg.txt");
  ASSERT_TRUE(catalogue);
  EXPECT_EQ(catalogue->get_header_value("Cache-Control"), "no-cache");
  EXPECT_EQ(catalogue->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  // A cache that revalidates gets the rule again with its 304.
  auto revalidated =
      client.Get("/res_cfg.txt", {{"If-None-Match", catalogue->get_header_value("ETag")}});
  ASSERT_TRUE(revalidated);
  EXPECT_EQ(revalidated->status, 304);
  EXPECT_EQ(revalidated->get_header_value("Cache-Control"), "no-cache");
  server.Stop();
}

TEST(StaticServer, SettlesRangesAndRefusesControlBytesInPaths) {
  qmtest::TempDir dir;
  std::filesystem::create_directories(dir / "root");
  std::ofstream(dir / "root" / "a.ab") << "0123456789";
  std::ofstream(dir / "root" / "res_cfg.txt") << "catalogue";
  std::ofstream(dir / "root" / "empty.ab").close();
  qm::tools::StaticServer server({.root = dir / "root"});
  server.Start();
  httplib::Client client("127.0.0.1", server.port());
  // A null contentRange leaves that header unchecked, while an empty one requires it to be missing
  // or empty. An empty range sends no Range header.
  struct Case {
    const char* path;
    const char* range;
    int status;
    const char* body;
    const char* contentRange;
  };
  // With 10 bytes, -3 starts at 10 - 3 = 7, and -100 is cut to 10 bytes and so starts at 0. Offset
  // 10 is already past the last byte, 9, and an empty file has no offset that could satisfy a
  // range. Two ranges are dropped in favour of the whole file.
  const Case cases[] = {
      {"/a.ab", "bytes=4-", 206, "456789", "bytes 4-9/10"},
      {"/a.ab", "bytes=4-100", 206, "456789", "bytes 4-9/10"},
      {"/a.ab", "bytes=-3", 206, "789", "bytes 7-9/10"},
      {"/a.ab", "bytes=-100", 206, "0123456789", "bytes 0-9/10"},
      {"/a.ab", "bytes=999999-", 416, "", "bytes */10"},
      {"/a.ab", "bytes=10-", 416, "", "bytes */10"},
      {"/a.ab", "bytes=-0", 416, "", "bytes */10"},
      {"/empty.ab", "bytes=0-", 416, "", "bytes */0"},
      // Not a valid range: the library refuses it before the handler runs.
      {"/a.ab", "bytes=5-2", 416, "", nullptr},
      {"/a.ab", "bytes=0-1,4-5", 200, "0123456789", ""},
      {"/res_cfg.txt%00.ab", "", 400, "", ""},
      {"/a%01.ab", "", 400, "", ""},
      {"/a.ab%7F", "", 400, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.range);
    httplib::Headers headers;
    if (*c.range != '\0') headers.emplace("Range", c.range);
    auto response = client.Get(c.path, headers);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, c.status);
    // For a 400 only the status and the absent Content-Range matter, so its body is not compared.
    if (c.status != 400) {
      EXPECT_EQ(response->body, c.body);
    }
    if (c.contentRange != nullptr) {
      EXPECT_EQ(response->get_header_value("Content-Range"), c.contentRange);
    }
  }
  server.Stop();
}

TEST(StaticServer, SendsValidatorsAnswersConditionalRequestsAndLogsEachRequest) {
  qmtest::TempDir dir;
  std::filesystem::create_directories(dir / "root");
  std::ofstream(dir / "root" / "a.ab") << "0123456789";
  std::vector<std::string> lines;
  // The log callback runs on the server's threads while the test runs on its own, so both take
  // this mutex before touching the lines.
  std::mutex mutex;
  qm::tools::StaticServer server({.root = dir / "root", .log = [&](const std::string& line) {
                                    std::lock_guard lock(mutex);
                                    lines.push_back(line);
                                  }});
  server.Start();
  httplib::Client client("127.0.0.1", server.port());

  auto first = client.Get("/a.ab");
  ASSERT_TRUE(first);
  std::string tag = first->get_header_value("ETag");
  std::string date = first->get_header_value("Last-Modified");
  ASSERT_FALSE(tag.empty());
  ASSERT_FALSE(date.empty());
  // A weak tag would begin with W/ and could not guard a range under If-Range, which needs a
  // strong one.
  EXPECT_NE(tag.substr(0, 2), "W/");

  auto unchanged = client.Get("/a.ab", {{"If-None-Match", tag}});
  ASSERT_TRUE(unchanged);
  EXPECT_EQ(unchanged->status, 304);
  EXPECT_EQ(unchanged->body, "");
  EXPECT_EQ(unchanged->get_header_value("ETag"), tag);
  // Sends the server's own date straight back: an equal date counts as not modified.
  auto since = client.Get("/a.ab", {{"If-Modified-Since", date}});
  ASSERT_TRUE(since);
  EXPECT_EQ(since->status, 304);

  auto resumed = client.Get("/a.ab", {{"Range", "bytes=4-"}, {"If-Range", tag}});
  ASSERT_TRUE(resumed);
  EXPECT_EQ(resumed->status, 206);
  EXPECT_EQ(resumed->body, "456789");

  // The file changes: the old tag neither matches nor guards a range any more.
  std::filesystem::last_write_time(
      dir / "root" / "a.ab",
      std::filesystem::last_write_time(dir / "root" / "a.ab") + std::chrono::seconds(5));
  // The bytes are the same as before and only the modification time moved, by five seconds, which
  // is enough to show in the tag.
  auto changed = client.Get("/a.ab", {{"If-None-Match", tag}});
  ASSERT_TRUE(changed);
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body, "0123456789");
  // The stale tag makes the handler drop the range, so the answer is 200 with all ten bytes
  // instead of 206 with six. The log line still ends in the range, as it quotes the request's
  // header and not the settled ranges.
  auto stale = client.Get("/a.ab", {{"Range", "bytes=4-"}, {"If-Range", tag}});
  ASSERT_TRUE(stale);
  EXPECT_EQ(stale->status, 200);
  EXPECT_EQ(stale->body, "0123456789");
  client.Get("/missing");
  server.Stop();

  // The library logs after an answer went out, so lines of answers on different connections may
  // come in either order.
  std::lock_guard lock(mutex);
  // A multiset ignores order but keeps duplicates: the two 304 answers give identical lines, which
  // a set would merge, hiding a missing one. Those lines say 0 bytes because a missing
  // Content-Length is logged as 0.
  std::multiset<std::string> seen(lines.begin(), lines.end());
  std::multiset<std::string> expected = {
      "GET /a.ab 200 10 bytes",   "GET /a.ab 304 0 bytes",
      "GET /a.ab 304 0 bytes",    "GET /a.ab 206 6 bytes range bytes=4-",
      "GET /a.ab 200 10 bytes",   "GET /a.ab 200 10 bytes range bytes=4-",
      "GET /missing 404 0 bytes",
  };
  EXPECT_EQ(seen, expected);
}

}  // namespace
