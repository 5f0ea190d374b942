#include "catalogue/written_catalogue_reader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <random>

#include "crypto/base64.h"
#include "testsupport/temp_dir.h"

namespace {

using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::AceAbGroup;
using QuillmereMain::AceHotFix::AceAbInfo;
using QuillmereMain::AceHotFix::CatalogueError;
using QuillmereMain::AceHotFix::ReadWrittenCatalogue;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

std::string Hex32(std::mt19937& random) {
  std::string text(32, '0');
  for (auto& c : text) c = "0123456789abcdef"[random() % 16];
  return text;
}

// A catalogue whose text is long enough to be read in many stretches and decoded in several
// Base64 pieces, with the cases a stretch boundary may meet: names that need escapes or are not
// ASCII (one holding the very text stretches begin at), empty groups first, in between and last,
// a group without a name, entries with and without digests and parents, parents the catalogue
// does not list, and sizes that add up to the 64-bit limit exactly.
AceAbCfg EdgeCatalogue(int bundles = 5000) {
  std::mt19937 random(5);
  AceAbCfg cfg;
  cfg.hotVersion = std::numeric_limits<std::int32_t>::min();
  cfg.platform = "Plat\"form\\ \xC3\xA9";
  cfg.platformCode = std::numeric_limits<std::int32_t>::max();
  cfg.size = -kMax;
  const std::vector<std::string> odd_names = {
      "quote\"d",          "back\\slash",      std::string("nul\0x", 5), "tab\tnl\ncr\r\b\f\x1f",
      "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", R"(a,{"e":1,"name":"b)",  "\x7f/<>",
  };
  for (int i = 0; i < 3; ++i) {
    cfg.codes.push_back({1, "code" + std::to_string(i), Hex32(random), 10, {}, Hex32(random)});
  }
  cfg.groups.push_back({"empty first", {}});
  std::int64_t total = 30;
  for (int i = 0; i < bundles; ++i) {
    if (i % 600 == 0) cfg.groups.push_back({i == 0 ? "" : "g\xE2\x82\xAC" + std::to_string(i), {}});
    if (i == bundles / 2) cfg.groups.push_back({"empty between", {}});
    AceAbInfo info;
    info.e = i % 3 == 0 ? 1 : i % 3 == 1 ? 0 : -7;
    info.name = i % 97 == 0 ? odd_names[(i / 97) % odd_names.size()] + std::to_string(i)
                            : "resources_" + std::to_string(i);
    info.md5 = Hex32(random);
    info.size = i % 500;
    total += info.size;
    for (int p = 0; p < i % 6; ++p) {
      info.parents.push_back(p == 5 ? odd_names[static_cast<std::size_t>(i) % odd_names.size()]
                                    : "resources_" + std::to_string(random() % 5000));
    }
    if (i % 4 != 0) info.xxh128 = Hex32(random);
    cfg.groups.back().reses.push_back(std::move(info));
  }
  // The first entry of the last group takes what is left to the limit.
  cfg.groups.back().reses.front().size += kMax - total;
  cfg.groups.push_back({"empty last", {}});
  return cfg;
}

std::string Encode(const std::string& json) {
  return qm::Base64Encode({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
}

// The verdict of a parse: the records as JSON text, the error, or "nothing".
std::string Verdict(const std::string& fileText, unsigned threads) {
  try {
    auto cfg = AceAbCfg::Parse(fileText, threads);
    return cfg ? cfg->ToJsonText() : "nothing";
  } catch (const CatalogueError& error) {
    return std::string("error: ") + error.what();
  }
}

TEST(WrittenCatalogue, ReadsWhatTheWriterWritesOnAnyThreadCountAsTheGeneralReaderDoes) {
  const AceAbCfg cfg = EdgeCatalogue();
  const std::string json = cfg.ToJsonText();
  ASSERT_GT(json.size(), 512u * 1024);  // many stretches, several Base64 pieces
  for (unsigned threads : {1u, 3u, 8u}) {
    SCOPED_TRACE(threads);
    auto read = ReadWrittenCatalogue(json, threads);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ToJsonText(), json);
  }
  const std::string text = Encode(json);
  EXPECT_EQ(Verdict(text, 0), json);
  EXPECT_EQ(Verdict(text, 1), json);

  // Small catalogues, read in one stretch.
  AceAbCfg none;
  AceAbCfg empty_group;
  empty_group.groups.push_back({"", {}});
  AceAbCfg codes_only;
  codes_only.codes.push_back({1, "a", "m", 0, {"x"}, ""});
  for (const AceAbCfg* small : {&none, &empty_group, &codes_only}) {
    auto read = ReadWrittenCatalogue(small->ToJsonText(), 4);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ToJsonText(), small->ToJsonText());
  }
}

// Replaces the first `from` after `after` in `text`.
std::string Replaced(std::string text, const std::string& from, const std::string& to,
                     std::size_t after = 0) {
  auto at = text.find(from, after);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(WrittenCatalogue, TextInAnotherFormIsLeftToTheGeneralReaderWithTheSameRecordsOrErrors) {
  const AceAbCfg cfg = EdgeCatalogue(1500);
  const std::string json = cfg.ToJsonText();
  const std::string entry_name = R"("name":"resources_1000")";
  const std::size_t middle = json.find(entry_name);
  ASSERT_NE(middle, std::string::npos);
  ASSERT_GT(Encode(json).size(), 256u * 1024);  // long enough to be read on several threads
  struct Case {
    const char* what;
    std::string json;
    bool readable;  // by the general reader
  };
  const std::string digest_member = R"(,"xxh128":")";
  const std::size_t digest = json.find(digest_member, middle) + digest_member.size();
  const std::vector<Case> cases = {
      {"white space", Replaced(json, R"(,"md5":)", R"(, "md5" : )", middle), true},
      {"members reordered",
       Replaced(json, R"({"e":0,"name":"resources_1000")", R"({"name":"resources_1000","e":0)"),
       true},
      {"a member the records do not declare",
       Replaced(json, entry_name, entry_name + R"(,"extra":[1,{"e":2}])"), true},
      {"a non-ASCII escape", Replaced(json, entry_name, R"("name":"r\u00e9sources_1001")"), true},
      {"trailing white space", json + "\n", true},
      {"a null list", Replaced(json, R"("reses":[])", R"("reses":null)"), true},
      {"a size of -0", Replaced(json, R"("size":)", R"("size":-)", middle), true},
      {"a negative size", Replaced(json, R"("size":)", R"("size":-1)", middle), false},
      {"a fractional size", Replaced(json, R"(,"parents")", R"(.5,"parents")", middle), false},
      {"an e beyond 32 bits",
       Replaced(json, R"({"e":0,"name":"resources_1000")",
                R"({"e":2147483648,"name":"resources_1000")"),
       false},
      {"a size beyond 64 bits",
       Replaced(json, R"("size":)", R"("size":99999999999999999999)", middle), false},
      {"sizes past the limit", Replaced(json, R"("size":)", R"("size":1)", middle), false},
      {"a stem that leaves the directory", Replaced(json, R"("md5":")", R"("md5":"../)", middle),
       false},
      {"a digest in capitals", json.substr(0, digest) + "ABCDEF" + json.substr(digest + 6), false},
      {"a raw control character", Replaced(json, entry_name, "\"name\":\"a\tb\""), false},
      {"text that is not UTF-8", Replaced(json, entry_name, "\"name\":\"\xC3\x28\""), false},
      {"a cut document", json.substr(0, json.size() / 2), false},
      {"a stray brace", Replaced(json, R"(,{"e":)", R"(},{"e":)", middle), false},
      {"a groups member in a group", Replaced(json, R"("reses":[])", R"("reses":[],"groups":[])"),
       true},
      {"nothing", "null", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(ReadWrittenCatalogue(c.json, 4));
    const std::string text = Encode(c.json);
    std::string one = Verdict(text, 1);
    EXPECT_EQ(one.starts_with("error: "), !c.readable) << one.substr(0, 200);
    EXPECT_EQ(Verdict(text, 0), one);
  }
}

TEST(WrittenCatalogue, Base64ErrorsAreTheSameWhereverTheyFallAmongThePieces) {
  const std::string text = Encode(EdgeCatalogue().ToJsonText());
  const std::size_t piece = 256 * 1024;  // the size of the decoder's pieces
  ASSERT_GT(text.size(), 2 * piece);
  auto with = [&](std::size_t at, char c) {
    std::string bad = text;
    bad[at] = c;
    return bad;
  };
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a bad character in the first piece", with(17, '*')},
      {"a bad character ending a piece", with(piece - 1, '*')},
      {"'=' ending a piece", with(piece - 1, '=')},
      {"'=' in a piece's second last place", with(piece - 2, '=')},
      {"'=' starting a piece", with(piece, '=')},
      {"a bad character in the last group", with(text.size() - 1, '-')},
      {"a length that is not a multiple of 4", text.substr(0, text.size() - 1)},
  };
  for (const auto& [what, bad] : cases) {
    SCOPED_TRACE(what);
    std::string one = Verdict(bad, 1);
    EXPECT_TRUE(one.starts_with("error: bundle catalogue: not Base64")) << one;
    EXPECT_EQ(Verdict(bad, 0), one);
  }
  // White space anywhere is squeezed out before the pieces are cut.
  std::string spaced = text;
  for (std::size_t at = 76; at < spaced.size(); at += 77) spaced.insert(at, "\n");
  EXPECT_EQ(Verdict(spaced, 0), Verdict(text, 1));
}

// Load on several threads decodes a large file from a mapping of it; every other file is read.
// Either way a file gives what it gives on one thread.
TEST(WrittenCatalogue, LoadingAFileOnSeveralThreadsGivesWhatOneThreadGives) {
  qmtest::TempDir dir;
  const std::string text = Encode(EdgeCatalogue().ToJsonText());
  std::string spaced = text;
  for (std::size_t at = 76; at < spaced.size(); at += 77) spaced.insert(at, "\r\n");
  std::string bad_piece = text;
  bad_piece[256 * 1024 - 1] = '=';
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"as pack writes it", text},
      {"after a byte-order mark", "\xEF\xBB\xBF" + text},
      {"with line breaks", spaced},
      {"with '=' ending a piece", bad_piece},
      {"cut short of a whole group", text.substr(0, text.size() - 1)},
      {"cut at a group", text.substr(0, text.size() / 8 * 4)},
      {"small", Encode(R"({"hotVersion": 4, "groups": [{"name": "g", "reses": []}]})")},
      {"empty", ""},
  };
  auto verdict = [&](unsigned threads) {
    try {
      auto cfg = AceAbCfg::Load(dir / "cfg.txt", threads);
      return cfg ? cfg->ToJsonText() : std::string("nothing");
    } catch (const CatalogueError& error) {
      return std::string("error: ") + error.what();
    }
  };
  for (const auto& [what, file_text] : cases) {
    SCOPED_TRACE(what);
    std::ofstream(dir / "cfg.txt", std::ios::binary) << file_text;
    std::string one = verdict(1);
    EXPECT_EQ(verdict(0), one);
    EXPECT_EQ(verdict(3), one);
  }
  std::ofstream(dir / "cfg.txt", std::ios::binary) << text;
  EXPECT_EQ(verdict(0), EdgeCatalogue().ToJsonText());
  EXPECT_THROW(AceAbCfg::Load(dir / "missing.txt", 0), std::filesystem::filesystem_error);
}

TEST(WrittenCatalogue, DuplicateNamesLoadAlikeAndValidateRefusesThemAlike) {
  AceAbCfg cfg = EdgeCatalogue();
  AceAbInfo again = cfg.groups[1].reses[10];
  again.size = 0;  // the sizes add up to the limit already
  cfg.groups[3].reses.push_back(again);
  const std::string text = cfg.ToFileText();
  auto one = AceAbCfg::Parse(text, 1);
  auto many = AceAbCfg::Parse(text, 0);
  ASSERT_TRUE(one && many);
  EXPECT_EQ(many->ToJsonText(), one->ToJsonText());
  std::string one_error;
  try {
    one->Validate();
  } catch (const CatalogueError& error) {
    one_error = error.what();
  }
  EXPECT_NE(one_error, "");
  EXPECT_THROW(
      {
        try {
          many->Validate();
        } catch (const CatalogueError& error) {
          EXPECT_EQ(error.what(), one_error);
          throw;
        }
      },
      CatalogueError);
}

}  // namespace
