#include "tools/static_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <fstream>

#include "testsupport/temp_dir.h"

namespace {

TEST(StaticServer, ServesFilesRangesAndNothingOutsideItsRoot) {
  qmtest::TempDir dir;
  std::filesystem::create_directories(dir / "root" / "sub");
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

  for (const char* path : {"/missing", "/../secret.txt", "/sub/../../secret.txt", "/sub"}) {
    auto response = client.Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 404) << path;
  }
  server.Stop();
}

}  // namespace
