#include "catalogue/ace_ab_cfg.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>

#include "catalogue/catalogue_signature.h"
#include "crypto/base64.h"
#include "testsupport/temp_dir.h"

namespace {

using QuillmereMain::AceHotFix::AceAbCfg;
using QuillmereMain::AceHotFix::CatalogueError;
using QuillmereMain::AceHotFix::CatalogueSignatureRequired;
using QuillmereMain::AceHotFix::SetCatalogueSignatureRequired;

std::string FileTextOf(const std::string& json) {
  return qm::Base64Encode({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
}

TEST(AceAbCfg, AbsentMembersKeepTheirDefaults) {
  auto cfg = AceAbCfg::Parse(FileTextOf(
      R"({"hotVersion": 4, "codes": [{"e": 1, "name": "core", "md5": "abc", "size": 9}],)"
      R"( "unknown": {"x": 1}})"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->hotVersion, 4);
  EXPECT_TRUE(cfg->platform.empty());
  EXPECT_EQ(cfg->platformCode, 0);
  EXPECT_EQ(cfg->size, 0);
  EXPECT_TRUE(cfg->groups.empty());
  ASSERT_EQ(cfg->codes.size(), 1u);
  EXPECT_EQ(cfg->codes[0].e, 1);
  EXPECT_EQ(cfg->codes[0].size, 9);
  EXPECT_TRUE(cfg->codes[0].parents.empty());
}

TEST(AceAbCfg, FindAbPrefersCodesThenEarlierGroupsAndComparesExactly) {
  auto cfg = AceAbCfg::Parse(FileTextOf(R"({
    "codes": [{"name": "both", "md5": "c1"}],
    "groups": [{"name": "g1", "reses": [{"name": "both", "md5": "g1a"}, {"name": "two", "md5": "g1b"}]},
               {"name": "g2", "reses": [{"name": "two", "md5": "g2b"}]}]})"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->FindAb("both")->md5, "c1");
  EXPECT_EQ(cfg->FindAb("two")->md5, "g1b");
  EXPECT_EQ(cfg->FindAb("Two"), nullptr);
  EXPECT_EQ(cfg->FindAb("none"), nullptr);
}

TEST(AceAbCfg, FileTextToleratesSpaceAndByteOrderMarkAndRoundTrips) {
  AceAbCfg cfg;
  cfg.hotVersion = 3;
  cfg.platform = "Android";
  cfg.groups.push_back({"base", {{2, "a", "0f", 5, {"b", "c"}}}});
  std::string text = cfg.ToFileText();
  std::string spaced = "\xEF\xBB\xBF" + text.substr(0, 5) + "\r\n " + text.substr(5) + "\n";
  auto back = AceAbCfg::Parse(spaced);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ToJsonText(), cfg.ToJsonText());
  EXPECT_EQ(back->groups[0].reses[0].parents, (std::vector<std::string>{"b", "c"}));
  // Members come out in declaration order.
  EXPECT_EQ(cfg.ToJsonText().rfind(R"({"hotVersion":3,"platform":"Android","platformCode":0,)", 0),
            0u);
}

TEST(AceAbCfg, EmptyDocumentsAndNullGiveNothingAndNullListsReadEmpty) {
  EXPECT_FALSE(AceAbCfg::Parse(""));
  EXPECT_FALSE(AceAbCfg::Parse(FileTextOf("  \n")));
  EXPECT_FALSE(AceAbCfg::Parse(FileTextOf("null")));
  auto cfg =
      AceAbCfg::Parse(FileTextOf(R"({"codes": null, "groups": [{"name": "g", "reses": null}]})"));
  ASSERT_TRUE(cfg);
  EXPECT_TRUE(cfg->codes.empty());
  EXPECT_TRUE(cfg->groups[0].reses.empty());
}

TEST(AceAbCfg, UndecodableCataloguesRaiseCatalogueErrors) {
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"not Base64", "@@@@"},
      {"not JSON", FileTextOf("{hotVersion")},
      {"an array", FileTextOf("[1]")},
      {"a number as string", FileTextOf(R"({"hotVersion": "3"})")},
      {"a fraction", FileTextOf(R"({"hotVersion": 3.5})")},
      {"out of 32 bits", FileTextOf(R"({"platformCode": 4294967296})")},
      {"a list as object", FileTextOf(R"({"codes": {}})")},
      {"a parent number", FileTextOf(R"({"codes": [{"name": "a", "md5": "x", "parents": [1]}]})")},
  };
  for (const auto& [what, text] : cases) {
    SCOPED_TRACE(what);
    EXPECT_THROW(AceAbCfg::Parse(text), CatalogueError);
  }
}

TEST(AceAbCfg, AnMd5ThatIsNotAPlainFileStemMakesTheCatalogueInvalid) {
  for (const char* md5 : {"", ".", "..", "../x", "a/b", "/etc/passwd", "a\\b"}) {
    SCOPED_TRACE(md5);
    std::string json =
        std::string(R"({"groups": [{"name": "g", "reses": [{"name": "a", "md5": ")") +
        (std::string(md5) == "a\\b" ? "a\\\\b" : md5) + R"("}]}]})";
    EXPECT_THROW(AceAbCfg::Parse(FileTextOf(json)), CatalogueError);
  }
  EXPECT_THROW(AceAbCfg::Parse(FileTextOf(R"({"codes": [{"name": "a"}]})")), CatalogueError);
  EXPECT_TRUE(AceAbCfg::Parse(FileTextOf(R"({"codes": [{"name": "a", "md5": "a.b-c"}]})")));
}

TEST(AceAbCfg, HostileSizesAreRefusedAtLoad) {
  const std::string big = std::to_string(std::numeric_limits<std::int64_t>::max() - 10);
  struct Case {
    const char* what;
    std::string json;
    bool loads;
  };
  const Case cases[] = {
      {"a negative size", R"({"codes": [{"name": "a", "md5": "a", "size": -1}]})", false},
      {"one size near the top", R"({"codes": [{"name": "a", "md5": "a", "size": )" + big + "}]}",
       true},
      {"two sizes past the range",
       R"({"codes": [{"name": "a", "md5": "a", "size": )" + big +
           R"(}], "groups": [{"name": "g", "reses": [{"name": "b", "md5": "b", "size": 11}]}]})",
       false},
      {"sizes up to the top",
       R"({"codes": [{"name": "a", "md5": "a", "size": )" + big +
           R"(}, {"name": "b", "md5": "b", "size": 10}]})",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.loads) {
      EXPECT_TRUE(AceAbCfg::Parse(FileTextOf(c.json)));
    } else {
      EXPECT_THROW(AceAbCfg::Parse(FileTextOf(c.json)), CatalogueError);
    }
  }
}

TEST(AceAbCfg, ValidateRefusesABundleNamedTwiceAnywhere) {
  struct Case {
    const char* what;
    const char* json;
    bool valid;
  };
  const Case cases[] = {
      {"in codes and a group",
       R"({"codes": [{"name": "a", "md5": "1"}], "groups": [{"name": "g", "reses": [{"name": "a", "md5": "2"}]}]})",
       false},
      {"in two groups",
       R"({"groups": [{"name": "g", "reses": [{"name": "b", "md5": "1"}]}, {"name": "h", "reses": [{"name": "b", "md5": "2"}]}]})",
       false},
      {"twice in one group",
       R"({"groups": [{"name": "g", "reses": [{"name": "c", "md5": "1"}, {"name": "c", "md5": "1"}]}]})",
       false},
      {"names that differ in case only",
       R"({"codes": [{"name": "d", "md5": "1"}], "groups": [{"name": "g", "reses": [{"name": "D", "md5": "2"}]}]})",
       true},
  };
  // Entries without digests, which only a catalogue taken without signatures may have.
  const bool before = CatalogueSignatureRequired();
  SetCatalogueSignatureRequired(false);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto cfg = AceAbCfg::Parse(FileTextOf(c.json));
    ASSERT_TRUE(cfg);  // Load itself leaves duplicates to the registry
    if (c.valid) {
      EXPECT_NO_THROW(cfg->Validate());
    } else {
      EXPECT_THROW(cfg->Validate(), CatalogueError);
    }
  }
  SetCatalogueSignatureRequired(before);
}

TEST(AceAbCfg, LoadReadsFilesAndRaisesForAMissingOne) {
  qmtest::TempDir dir;
  EXPECT_THROW(AceAbCfg::Load(dir / "missing.txt"), std::filesystem::filesystem_error);
  std::ofstream(dir / "empty.txt").close();
  EXPECT_FALSE(AceAbCfg::Load(dir / "empty.txt"));
  std::ofstream(dir / "cfg.txt") << FileTextOf(R"({"hotVersion": 2})");
  EXPECT_EQ(AceAbCfg::Load(dir / "cfg.txt")->hotVersion, 2);
}

// The catalogue's JSON text must stay what a generic JSON writer gives for the same tree.
TEST(AceAbCfg, JsonTextIsWhatAGenericWriterWritesAndRefusesTextThatIsNotUtf8) {
  AceAbCfg cfg;
  cfg.hotVersion = -2;
  cfg.platform = "Plat \"quoted\" \\ back";
  cfg.platformCode = 7;
  cfg.size = 1234567890123;
  const std::string tricky = std::string("tab\tnl\ncr\rbs\bff\fnul") + '\0' + "\x01\x1f\x7f" +
                             "\xC3\xA9\xF0\x9F\x98\x80/<>";
  cfg.codes.push_back({0, "code", "c0", 0, {}});
  cfg.groups.push_back({"base", {{1, tricky, "m1", 5, {"p", tricky}}, {0, "b", "m2", 6, {}}}});
  cfg.groups.push_back({"empty", {}});
  auto entry = [](const QuillmereMain::AceHotFix::AceAbInfo& info) {
    return nlohmann::ordered_json{{"e", info.e},
                                  {"name", info.name},
                                  {"md5", info.md5},
                                  {"size", info.size},
                                  {"parents", info.parents}};
  };
  nlohmann::ordered_json codes = nlohmann::ordered_json::array();
  for (const auto& code : cfg.codes) codes.push_back(entry(code));
  nlohmann::ordered_json groups = nlohmann::ordered_json::array();
  for (const auto& group : cfg.groups) {
    nlohmann::ordered_json reses = nlohmann::ordered_json::array();
    for (const auto& res : group.reses) reses.push_back(entry(res));
    groups.push_back({{"name", group.name}, {"reses", reses}});
  }
  nlohmann::ordered_json expected = {{"hotVersion", cfg.hotVersion},
                                     {"platform", cfg.platform},
                                     {"platformCode", cfg.platformCode},
                                     {"size", cfg.size},
                                     {"codes", codes},
                                     {"groups", groups}};
  EXPECT_EQ(cfg.ToJsonText(), expected.dump());
  auto back = AceAbCfg::Parse(cfg.ToFileText());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->groups[0].reses[0].name, tricky);

  cfg.groups[0].reses[1].name = "bad\xC0\xAF";
  EXPECT_THROW(cfg.ToJsonText(), std::invalid_argument);
}

}  // namespace

namespace {

TEST(AceAbCfg, TheDigestMembersAreReadWrittenAfterTheOthersAndOptional) {
  const std::string digest = "0123456789abcdef0123456789abcdef";
  const std::string sha256 = digest + digest;
  auto cfg = AceAbCfg::Parse(
      FileTextOf(R"({"codes": [{"e": 1, "name": "a", "md5": "m", "size": 3, "sha256": ")" + sha256 +
                 R"(", "xxh128": ")" + digest + R"("}, {"name": "old", "md5": "o", "size": 4}]})"));
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->codes[0].xxh128, digest);
  EXPECT_EQ(cfg->codes[0].sha256, sha256);
  // An older catalogue's entry: checked by size only, and written back without digests.
  EXPECT_EQ(cfg->codes[1].xxh128, "");
  EXPECT_EQ(cfg->codes[1].sha256, "");
  const std::string json = cfg->ToJsonText();
  EXPECT_NE(json.find(R"("parents":[],"xxh128":")" + digest + R"(","sha256":")" + sha256 + "\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find(R"({"e":0,"name":"old","md5":"o","size":4,"parents":[]})"), std::string::npos)
      << json;
  auto back = AceAbCfg::Parse(cfg->ToFileText());
  EXPECT_EQ(back->codes[0].xxh128, digest);
  EXPECT_EQ(back->codes[0].sha256, sha256);
  EXPECT_EQ(back->ToFileText(), cfg->ToFileText());
}

TEST(AceAbCfg, TheMinimumVersionIsOptionalAndWrittenOnlyWhenSet) {
  auto plain = AceAbCfg::Parse(FileTextOf(R"({"hotVersion": 3, "groups": []})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->minVersion, 0);
  EXPECT_EQ(plain->ToJsonText().find("minVersion"), std::string::npos);
  auto forced = AceAbCfg::Parse(FileTextOf(R"({"hotVersion": 3, "minVersion": 2, "groups": []})"));
  ASSERT_TRUE(forced);
  EXPECT_EQ(forced->minVersion, 2);
  EXPECT_EQ(AceAbCfg::Parse(forced->ToFileText())->minVersion, 2);
  EXPECT_THROW(AceAbCfg::Parse(FileTextOf(R"({"minVersion": "2"})")), CatalogueError);
}

TEST(AceAbCfg, ADigestNotOfItsLengthInLowercaseHexIsRefused) {
  const std::string hex32 = "0123456789abcdef0123456789abcdef";
  struct Case {
    const char* member;
    std::string bad;
  };
  for (const auto& c : std::vector<Case>{{"xxh128", "abc"},
                                         {"xxh128", "0123456789ABCDEF0123456789ABCDEF"},
                                         {"xxh128", "0123456789abcdef0123456789abcdeg"},
                                         {"xxh128", hex32 + hex32},
                                         {"sha256", hex32},
                                         {"sha256", hex32 + "0123456789ABCDEF0123456789abcdef"},
                                         {"sha256", hex32 + hex32 + "0"}}) {
    EXPECT_THROW(AceAbCfg::Parse(FileTextOf(R"({"codes": [{"name": "a", "md5": "m", ")" +
                                            std::string(c.member) + R"(": ")" + c.bad + R"("}]})")),
                 CatalogueError)
        << c.member << " " << c.bad;
  }
}

// Where signatures are required, the signature vouches for each file through its SHA-256 only:
// an entry without one is refused, by name; elsewhere such a catalogue still loads.
TEST(AceAbCfg, ValidateRefusesAnEntryWithoutItsSha256WhereSignaturesAreRequired) {
  const std::string sha256(64, 'a');
  auto cfg = AceAbCfg::Parse(
      FileTextOf(R"({"codes": [{"name": "a", "md5": "1", "sha256": ")" + sha256 +
                 R"("}], "groups": [{"name": "g", "reses": [{"name": "bare", "md5": "2"}]}]})"));
  ASSERT_TRUE(cfg);
  const bool before = CatalogueSignatureRequired();
  SetCatalogueSignatureRequired(true);
  try {
    cfg->Validate();
    ADD_FAILURE() << "an entry without its SHA-256 was taken";
  } catch (const CatalogueError& error) {
    EXPECT_NE(std::string(error.what()).find("\"bare\" has no SHA-256"), std::string::npos)
        << error.what();
  }
  cfg->groups[0].reses[0].sha256 = sha256;
  EXPECT_NO_THROW(cfg->Validate());
  cfg->groups[0].reses[0].sha256.clear();
  SetCatalogueSignatureRequired(false);
  EXPECT_NO_THROW(cfg->Validate());
  SetCatalogueSignatureRequired(before);
}

}  // namespace
