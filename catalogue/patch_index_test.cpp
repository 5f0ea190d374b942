#include "catalogue/patch_index.h"

#include <gtest/gtest.h>

#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

namespace QuillmereMain::AceHotFix {
namespace {

const std::string kDigest(64, 'a');

PatchIndex::Entry Patch(std::string from, std::string to, std::int32_t e) {
  return {from, to, from + "-" + to + ".zst", 321, kDigest, e};
}

TEST(PatchIndex, ReadsBackWhatItWritesAndFindsByBothStems) {
  PatchIndex index;
  index.hotVersion = 4;
  index.patches = {Patch("a1", "b1", 1), Patch("a0", "b1", 0), Patch("a1", "c1", 0)};
  PatchIndex read = PatchIndex::Parse(index.ToFileText());
  EXPECT_EQ(read.hotVersion, 4);
  ASSERT_EQ(read.patches.size(), 3u);
  const PatchIndex::Entry* found = read.Find("a0", "b1");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->file, "a0-b1.zst");
  EXPECT_EQ(found->size, 321);
  EXPECT_EQ(found->sha256, kDigest);
  EXPECT_FALSE(found->betweenPlaintexts());
  EXPECT_TRUE(read.Find("a1", "b1")->betweenPlaintexts());
  EXPECT_EQ(read.Find("b1", "a1"), nullptr);
  EXPECT_TRUE(PatchIndex::Parse(PatchIndex{}.ToFileText()).patches.empty());
}

TEST(PatchIndex, IgnoresUnknownMembersAndRefusesWhatCouldMisleadTheClient) {
  std::string good = R"({"from": "a", "to": "b", "file": "p.zst", "size": 5, "sha256": ")" +
                     kDigest + R"(", "note": [1]})";
  EXPECT_EQ(PatchIndex::Parse(R"({"patches": [)" + good + R"(], "extra": {}})").patches.size(), 1u);
  const std::string bad[] = {
      "",
      "not json",
      "[]",
      R"({"patches": {}})",
      R"({"patches": [1]})",
      R"({"hotVersion": "2"})",
      R"({"hotVersion": 8494266666})",
      R"({"patches": [{"from": "a", "to": "b", "file": "p", "size": 5, "e": 4294967297, "sha256": ")" +
          kDigest + R"("}]})",
      R"({"patches": [{"from": "a", "to": "b", "file": "../p.zst", "size": 5, "sha256": ")" +
          kDigest + R"("}]})",
      R"({"patches": [{"from": "a/x", "to": "b", "file": "p", "size": 5, "sha256": ")" + kDigest +
          R"("}]})",
      R"({"patches": [{"from": "a", "to": "", "file": "p", "size": 5, "sha256": ")" + kDigest +
          R"("}]})",
      R"({"patches": [{"from": "a", "to": "b", "file": "p", "size": -1, "sha256": ")" + kDigest +
          R"("}]})",
      R"({"patches": [{"from": "a", "to": "b", "file": "p", "size": 1.5, "sha256": ")" + kDigest +
          R"("}]})",
      R"({"patches": [{"from": "a", "to": "b", "file": "p", "size": 5, "sha256": "abc"}]})",
      R"({"patches": [{"from": "a", "to": "b", "file": "p", "size": 5}]})",
  };
  for (const std::string& text : bad) {
    EXPECT_THROW(PatchIndex::Parse(text), PatchIndexError) << text;
  }
}

TEST(PatchIndex, LoadAnswersNothingWithoutAFile) {
  qmtest::TempDir dir;
  EXPECT_FALSE(PatchIndex::Load(dir / "res_patch.txt").has_value());
  PatchIndex index;
  index.patches = {Patch("a", "b", 0)};
  std::string text = index.ToFileText();
  qmtest::WriteFileBytes(dir / "res_patch.txt",
                         std::vector<std::uint8_t>(text.begin(), text.end()));
  auto loaded = PatchIndex::Load(dir / "res_patch.txt");
  ASSERT_TRUE(loaded.has_value());
  EXPECT_NE(loaded->Find("a", "b"), nullptr);
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
