#include "hotfix/bundle_check.h"

#include <gtest/gtest.h>

#include <optional>

#include "catalogue/ace_ab_cfg.h"
#include "engine/sha256.h"
#include "testsupport/http_server.h"
#include "testsupport/temp_dir.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;
namespace {

namespace fs = std::filesystem;
using Kind = BundleDamage::Kind;

// Every kind of damage against real files, checked together on several threads: the answer
// comes in the list's order whatever thread found what.
TEST(BundleCheck, FindsEachKindOfDamageAndNamesBothSidesOfIt) {
  qmtest::TempDir dir;
  const auto original = qmtest::PatternBytes(70000, 3);
  const std::string digest = engine::ContentDigest::Of(original);
  const std::string sha256 = engine::Sha256Hex(original);
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> onDisk;  // nothing: no file
    std::string xxh128;                               // the entry's
    std::string sha256;                               // the entry's
    std::optional<Kind> found;                        // nothing: whole
  };
  auto flipped = original;
  flipped[40000] ^= 0x10;
  auto truncated = std::vector<std::uint8_t>(original.begin(), original.end() - 1);
  auto extended = original;
  extended.push_back(0);
  const std::vector<Case> cases = {
      {"whole", original, digest, "", std::nullopt},
      {"missing", std::nullopt, digest, "", Kind::Missing},
      {"truncated", truncated, digest, "", Kind::WrongSize},
      {"flipped at the same length", flipped, digest, "", Kind::WrongDigest},
      {"extra bytes", extended, digest, "", Kind::WrongSize},
      {"flipped, no digest listed: size only", flipped, "", "", std::nullopt},
      {"truncated, no digest listed", truncated, "", "", Kind::WrongSize},
      {"empty file", std::vector<std::uint8_t>{}, digest, "", Kind::WrongSize},
      {"whole by its SHA-256", original, digest, sha256, std::nullopt},
      {"flipped, SHA-256 listed", flipped, "", sha256, Kind::WrongDigest},
      // The SHA-256 decides: bytes that pass the quick check are still refused.
      {"passes the XXH3-128, not the SHA-256", flipped, engine::ContentDigest::Of(flipped), sha256,
       Kind::WrongDigest},
  };
  std::vector<BundleFileCheck> checks;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    fs::path file = dir / ("b" + std::to_string(i) + ".ab");
    if (cases[i].onDisk) qmtest::WriteFileBytes(file, *cases[i].onDisk);
    checks.push_back(
        {.name = cases[i].name,
         .group = "g",
         .file = file,
         .expected = {
             .size = original.size(), .digest = cases[i].xxh128, .sha256 = cases[i].sha256}});
  }
  // A directory where a file should be cannot be read as one.
  fs::create_directories(dir / "dir.ab");
  checks.push_back({.name = "a directory", .file = dir / "dir.ab", .expected = {.size = 1}});

  auto damaged = CheckBundleFiles(checks, 3);
  std::size_t next = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    if (!cases[i].found) continue;
    ASSERT_LT(next, damaged.size());
    const BundleDamage& damage = damaged[next++];
    EXPECT_EQ(damage.name, cases[i].name);
    EXPECT_EQ(damage.index, i);
    EXPECT_EQ(damage.kind, *cases[i].found);
    EXPECT_EQ(damage.file, checks[i].file);
    if (damage.kind == Kind::WrongSize) {
      EXPECT_EQ(damage.expectedSize, original.size());
      EXPECT_EQ(damage.size, cases[i].onDisk->size());
      EXPECT_EQ(damage.Why(), "has " + std::to_string(cases[i].onDisk->size()) +
                                  " bytes where its catalogue says 70000");
    }
    if (damage.kind == Kind::WrongDigest) {
      const bool bySha256 = !cases[i].sha256.empty();
      EXPECT_EQ(damage.sha256, bySha256);
      EXPECT_EQ(damage.expectedDigest, bySha256 ? sha256 : digest);
      EXPECT_EQ(damage.digest, bySha256 ? engine::Sha256Hex(*cases[i].onDisk)
                                        : engine::ContentDigest::Of(*cases[i].onDisk));
      EXPECT_EQ(damage.Why(), std::string(bySha256 ? "has SHA-256 " : "has content digest ") +
                                  damage.digest + " where its catalogue says " +
                                  damage.expectedDigest);
    }
    if (damage.kind == Kind::Missing) {
      EXPECT_EQ(damage.Why(), "missing");
    }
  }
  ASSERT_EQ(damaged.size(), next + 1);
  EXPECT_EQ(damaged.back().kind, Kind::Unreadable);
  EXPECT_EQ(damaged.back().Why(), "cannot be read: it is not a regular file");
}

TEST(BundleCheck, ACatalogueEntryOfNegativeSizeOrUnsafeStemIsNotHeldToAFileOutsideItsDirectory) {
  qmtest::TempDir dir;
  AceAbCfg cfg;
  cfg.codes.push_back({.name = "code", .md5 = "c", .size = -1});
  cfg.groups.push_back(
      {.name = "g", .reses = {{.name = "escape", .md5 = "../outside", .size = 3}}});
  const fs::path inner = dir / "inner";
  qmtest::WriteFileBytes(inner / "c.ab", qmtest::PatternBytes(10));
  // Joined to the inner directory, the stem "../outside" would reach this file, which even has the
  // listed 3 bytes. The entry must still count as missing.
  qmtest::WriteFileBytes(dir / "outside.ab", qmtest::PatternBytes(3));
  auto checks = CatalogueFileChecks(cfg, inner, ".ab");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].group, "codes");
  // A size of -1 becomes no expected size at all, so the 10-byte c.ab passes and "escape" is the
  // single damage.
  EXPECT_FALSE(checks[0].expected.size.has_value());
  auto damaged = CheckBundleFiles(checks, 2);
  ASSERT_EQ(damaged.size(), 1u);
  EXPECT_EQ(damaged[0].name, "escape");
  EXPECT_EQ(damaged[0].kind, Kind::Missing);
}

TEST(BundleCheck, ACancelledQueueHandsOutNoFurtherFile) {
  qmtest::TempDir dir;
  // Three checks of one absent file, so each file handed out yields exactly one damage to count.
  std::vector<BundleFileCheck> checks(3, BundleFileCheck{.file = dir / "none.ab"});
  BundleCheckQueue queue(checks);
  EXPECT_TRUE(queue.CheckNext());
  queue.Cancel();
  EXPECT_FALSE(queue.CheckNext());
  EXPECT_EQ(queue.checkedFiles(), 1u);
  // Two of the three files were never checked, so a cancelled queue does not count as finished.
  EXPECT_FALSE(queue.finished());
  // The damage found before the cancel is kept. Taking it empties the store, so the second call
  // gets nothing.
  EXPECT_EQ(queue.TakeFound().size(), 1u);
  EXPECT_TRUE(queue.TakeFound().empty());
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
