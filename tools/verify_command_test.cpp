#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>

#include <nlohmann/json.hpp>

#include "catalogue/ace_ab_cfg.h"
#include "engine/content_digest.h"
#include "engine/sha256.h"
#include "pack/envelope_signing.h"
#include "pack/module_signing.h"
#include "testsupport/build_paths.h"
#include "testsupport/http_server.h"
#include "testsupport/package_fixture.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::AceAbCfg;

struct Output {
  int status = -1;
  std::string text;
};

// Runs `quillmere verify` on the fixture's data directory; `streams` picks what is collected.
Output Verify(const qmtest::PackageFixture& fixture, const std::string& options,
              const std::string& streams = "2>&1") {
  auto tool = qmtest::BinaryDir() / "bin" / "quillmere";
  std::string command = "'" + tool.string() + "' verify '" + fixture.dataDir().string() + "' " +
                        options + " " + streams;
  Output output;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  std::array<char, 4096> buffer{};
  for (std::size_t n = 0; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    output.text.append(buffer.data(), n);
  }
  int status = ::pclose(pipe);
  output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return output;
}

bool Has(const Output& output, const std::string& text) {
  return output.text.find(text) != std::string::npos;
}

class VerifyCommand : public ::testing::Test {
 protected:
  VerifyCommand() {
    source_.groups.push_back({"levels",
                              false,
                              {qmtest::TextBundle("resources_level_a", {{"A", "aaaaaaaa"}}),
                               qmtest::TextBundle("resources_level_b", {{"B", "bbbbbbbb"}}),
                               qmtest::TextBundle("resources_level_c", {{"C", "cccccccc"}}),
                               qmtest::TextBundle("resources_level_d", {{"D", "dddddddd"}}),
                               qmtest::TextBundle("resources_level_e", {{"E", "eeeeeeee"}})}});
  }
  // The file of bundle `name` in `dir`, by the catalogue there.
  fs::path FileOf(const fs::path& dir, const std::string& name) const {
    auto cfg = AceAbCfg::Load(dir / Text(8));
    return dir / (cfg->FindAb(name)->md5 + Text(2));
  }
  std::string Text(int id) const { return qm::pack::SettingsText(fixture_.settings(), id); }
  void Truncate(const fs::path& file) { fs::resize_file(file, fs::file_size(file) - 1); }
  void Flip(const fs::path& file) {
    auto bytes = qmtest::ReadFileBytes(file);
    bytes[bytes.size() / 2] ^= 0x20;
    qmtest::WriteFileBytes(file, bytes);
  }

  qmtest::PackageFixture fixture_;
  qm::pack::PackageSource source_ = qmtest::BaseSetSource(2);
};

TEST_F(VerifyCommand, ReportsEachDamageWithItsExitStatusAndRepairRemovesTheDamagedFiles) {
  fixture_.WriteDirectory(source_, fixture_.curDir());
  const fs::path cur = fixture_.curDir();
  Output whole = Verify(fixture_, "");
  EXPECT_EQ(whole.status, 0) << whole.text;
  EXPECT_TRUE(Has(whole, "checked 9 bundle files")) << whole.text;
  EXPECT_TRUE(Has(whole, "every bundle file is whole")) << whole.text;

  // An entry without the quick-check digest is still held to its SHA-256, the proof.
  auto cfg = AceAbCfg::Load(cur / Text(8));
  for (auto& group : cfg->groups) {
    for (auto& entry : group.reses) {
      if (entry.name == "resources_level_e") entry.xxh128.clear();
    }
  }
  // Re-signed as pack would: a catalogue changed without it is refused (checked at the end).
  const std::string catalogueText = cfg->ToFileText();
  std::ofstream(cur / Text(8), std::ios::trunc) << catalogueText;
  qmtest::WriteFileBytes(cur / Text(113), qm::pack::SignCatalogue(fixture_.settings(),
                                                                  qmtest::BytesOf(catalogueText)));
  Truncate(FileOf(cur, "resources_level_a"));
  Flip(FileOf(cur, "resources_level_b"));
  {
    std::ofstream extra(FileOf(cur, "resources_level_c"), std::ios::app | std::ios::binary);
    extra << "x";
  }
  fs::remove(FileOf(cur, "resources_level_d"));
  Flip(FileOf(cur, "resources_level_e"));

  Output damaged = Verify(fixture_, "");
  EXPECT_EQ(damaged.status, 7) << damaged.text;
  EXPECT_TRUE(Has(damaged, "4 damaged:")) << damaged.text;
  const auto a = fs::file_size(FileOf(cur, "resources_level_a"));
  EXPECT_TRUE(Has(damaged, "resources_level_a (" +
                               FileOf(cur, "resources_level_a").filename().string() +
                               ", group levels): has " + std::to_string(a) +
                               " bytes where its catalogue says " + std::to_string(a + 1)))
      << damaged.text;
  EXPECT_TRUE(Has(damaged, "resources_level_b (")) << damaged.text;
  EXPECT_TRUE(Has(damaged, "1 not downloaded yet")) << damaged.text;
  EXPECT_TRUE(Has(damaged, "resources_level_e (")) << damaged.text;

  auto facts = nlohmann::json::parse(Verify(fixture_, "--json", "2>/dev/null").text);
  EXPECT_FALSE(facts["whole"]);
  EXPECT_EQ(facts["which"], "current");
  ASSERT_EQ(facts["damaged"].size(), 4u) << facts.dump();
  EXPECT_EQ(facts["damaged"][0]["kind"], "wrong size");
  EXPECT_EQ(facts["damaged"][1]["kind"], "wrong digest");
  EXPECT_EQ(facts["damaged"][1]["expectedDigest"], cfg->FindAb("resources_level_b")->sha256);
  EXPECT_EQ(facts["damaged"][1]["digest"],
            engine::Sha256Hex(qmtest::ReadFileBytes(FileOf(cur, "resources_level_b"))));
  EXPECT_EQ(facts["damaged"][1]["algorithm"], "sha256");
  EXPECT_EQ(facts["damaged"][2]["name"], "resources_level_c");
  EXPECT_EQ(facts["damaged"][2]["kind"], "wrong size");
  EXPECT_EQ(facts["damaged"][3]["name"], "resources_level_e");
  EXPECT_EQ(facts["damaged"][3]["algorithm"], "sha256");
  EXPECT_EQ(facts["notDownloaded"], nlohmann::json::array({"resources_level_d"}));

  // The repair says what it found and removes it; the files then wait for the next download.
  Output repaired = Verify(fixture_, "--repair");
  EXPECT_EQ(repaired.status, 7) << repaired.text;
  EXPECT_TRUE(Has(repaired, "removed " + FileOf(cur, "resources_level_b").string()))
      << repaired.text;
  for (const char* name :
       {"resources_level_a", "resources_level_b", "resources_level_c", "resources_level_e"}) {
    EXPECT_FALSE(fs::exists(FileOf(cur, name))) << name;
  }
  Output after = Verify(fixture_, "");
  EXPECT_EQ(after.status, 0) << after.text;
  EXPECT_TRUE(Has(after, "5 not downloaded yet")) << after.text;

  // As a start would, verify refuses a catalogue changed after it was signed.
  std::ofstream(cur / Text(8), std::ios::app) << "\n";
  Output tampered = Verify(fixture_, "");
  EXPECT_EQ(tampered.status, 8) << tampered.text;
  EXPECT_TRUE(Has(tampered, "is refused: its signature does not verify")) << tampered.text;
}

TEST_F(VerifyCommand, RepairRemovesNothingThroughALinkedHotFixDirectory) {
  // The current directory is a link to a folder outside the data directory.
  qmtest::TempDir outside;
  fixture_.WriteDirectory(source_, outside.path());
  fs::create_directories(fixture_.curDir().parent_path());
  fs::create_directory_symlink(outside.path(), fixture_.curDir());
  const fs::path victim = FileOf(outside.path(), "resources_level_a");
  Flip(victim);

  Output repaired = Verify(fixture_, "--repair");
  EXPECT_EQ(repaired.status, 7) << repaired.text;
  EXPECT_TRUE(fs::exists(victim)) << repaired.text;
  EXPECT_TRUE(Has(repaired, "is a symbolic link")) << repaired.text;
}

// A file that the two hot-fix directories share by hard link is damaged under both names: the
// repair removes both, or the last directory's name would hand the damage back to a start.
TEST_F(VerifyCommand, RepairRemovesEveryNameOfADamagedSharedFile) {
  fixture_.WriteDirectory(source_, fixture_.curDir());
  fs::create_directories(fixture_.lastDir());
  for (const auto& entry : fs::directory_iterator(fixture_.curDir())) {
    fs::create_hard_link(entry.path(), fixture_.lastDir() / entry.path().filename());
  }
  const fs::path damaged = FileOf(fixture_.curDir(), "resources_shaders");
  const fs::path twin = fixture_.lastDir() / damaged.filename();
  const fs::path intact =
      fixture_.lastDir() / FileOf(fixture_.curDir(), "resources_fonts").filename();
  Flip(damaged);

  Output repaired = Verify(fixture_, "--repair");
  EXPECT_EQ(repaired.status, 7) << repaired.text;
  EXPECT_TRUE(Has(repaired, "removed " + damaged.string())) << repaired.text;
  EXPECT_TRUE(Has(repaired, "removed " + twin.string())) << repaired.text;
  EXPECT_FALSE(fs::exists(damaged));
  EXPECT_FALSE(fs::exists(twin));
  EXPECT_TRUE(fs::equivalent(intact, fixture_.curDir() / intact.filename()));
}

TEST_F(VerifyCommand, ChecksTheDirectoryAStartWouldUseAndSaysWhenThereIsNothingToCheck) {
  Output nothing = Verify(fixture_, "");
  EXPECT_EQ(nothing.status, 8) << nothing.text;
  EXPECT_TRUE(Has(nothing, "nothing has been installed")) << nothing.text;

  // No start can use a current directory that lacks a base bundle when there is no last one;
  // the check still names what is wrong with it.
  fixture_.WriteDirectory(source_, fixture_.curDir());
  fs::remove(FileOf(fixture_.curDir(), "resources_fonts"));
  Output noLast = Verify(fixture_, "--json", "2>/dev/null");
  EXPECT_EQ(noLast.status, 7) << noLast.text;
  auto gap = nlohmann::json::parse(noLast.text);
  EXPECT_EQ(gap["which"], "current");
  ASSERT_EQ(gap["damaged"].size(), 1u);
  EXPECT_EQ(gap["damaged"][0]["name"], "resources_fonts");
  EXPECT_EQ(gap["damaged"][0]["kind"], "missing");
  EXPECT_NE(gap["notes"].dump().find("copies the base set from the package"), std::string::npos);

  // The start takes the last directory then: the check reads its base part too, and the
  // unfinished current directory is still not whole.
  auto older = qmtest::BaseSetSource(1);
  fixture_.WriteDirectory(older, fixture_.lastDir());
  Output fromLast = Verify(fixture_, "");
  EXPECT_EQ(fromLast.status, 7) << fromLast.text;
  EXPECT_TRUE(Has(fromLast, "hot-fix version 1 in the last directory")) << fromLast.text;
  EXPECT_TRUE(Has(fromLast, "does not hold hot-fix version 2 whole yet")) << fromLast.text;

  // A base bundle of the last directory of the wrong content is damage of the start's source.
  Flip(FileOf(fixture_.lastDir(), "resources_shaders"));
  Output damagedLast = Verify(fixture_, "--json", "2>/dev/null");
  EXPECT_EQ(damagedLast.status, 7) << damagedLast.text;
  auto facts = nlohmann::json::parse(damagedLast.text);
  ASSERT_EQ(facts["damaged"].size(), 2u);
  EXPECT_EQ(facts["damaged"][0]["name"], "resources_fonts");
  EXPECT_EQ(facts["damaged"][1]["name"], "resources_shaders");
  EXPECT_EQ(facts["damaged"][1]["file"], FileOf(fixture_.lastDir(), "resources_shaders").string());
  EXPECT_EQ(facts["fallback"]["hotVersion"], 1);

  // A current catalogue that does not load counts as none, as at start.
  std::ofstream(fixture_.curDir() / Text(8), std::ios::trunc) << "not base64 !";
  Output refused = Verify(fixture_, "");
  EXPECT_EQ(refused.status, 7) << refused.text;
  EXPECT_TRUE(Has(refused, "does not load")) << refused.text;

  // Neither catalogue loads: nothing to check against.
  fs::remove(fixture_.lastDir() / Text(8));
  Output none = Verify(fixture_, "");
  EXPECT_EQ(none.status, 8) << none.text;
  EXPECT_TRUE(Has(none, "copies the base set from the package")) << none.text;
}

// An update that has not finished, with a base file of the same size but other bytes: the next
// download would complete the directory and a start would take the damaged file. The check says
// so, and the repair leaves what the next start and download complete.
TEST_F(VerifyCommand, AnUnfinishedCurrentDirectoryIsNotWholeAndEveryDamagedFileIsNamed) {
  fixture_.WritePackage(qmtest::BaseSetSource(1));
  fixture_.WriteDirectory(qmtest::BaseSetSource(1), fixture_.lastDir());
  fixture_.WriteDirectory(source_, fixture_.curDir());
  fs::remove(FileOf(fixture_.curDir(), "resources_fonts"));
  Flip(FileOf(fixture_.curDir(), "resources_shaders"));
  fs::remove(FileOf(fixture_.curDir(), "resources_level_a"));

  // What the check reads: the bundle files that are there, at their own sizes.
  int files = 0;
  std::int64_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(fixture_.curDir())) {
    if (entry.path().extension() != Text(2)) continue;
    bytes += static_cast<std::int64_t>(entry.file_size());
    ++files;
  }

  Output found = Verify(fixture_, "--repair --json", "2>/dev/null");
  EXPECT_EQ(found.status, 7) << found.text;
  auto facts = nlohmann::json::parse(found.text);
  EXPECT_EQ(facts["which"], "current");
  EXPECT_FALSE(facts["whole"].get<bool>());
  ASSERT_EQ(facts["damaged"].size(), 2u) << found.text;
  EXPECT_EQ(facts["damaged"][0]["name"], "resources_shaders");
  EXPECT_EQ(facts["damaged"][0]["kind"], "wrong digest");
  EXPECT_EQ(facts["damaged"][1]["name"], "resources_fonts");
  EXPECT_EQ(facts["notDownloaded"], nlohmann::json::array({"resources_level_a"}));
  EXPECT_EQ(facts["files"], files);
  EXPECT_EQ(facts["bytes"], bytes);
  EXPECT_EQ(facts["removed"].size(), 1u);
  EXPECT_FALSE(fs::exists(FileOf(fixture_.curDir(), "resources_shaders")));
  EXPECT_EQ(facts["fallback"]["hotVersion"], 1);
  EXPECT_EQ(facts["fallback"]["files"], 4);

  // The last directory is whole, so the next start takes it; the current one now lacks only
  // files that the next download fetches.
  Output again = Verify(fixture_, "--json", "2>/dev/null");
  auto after = nlohmann::json::parse(again.text);
  EXPECT_EQ(after["damaged"].size(), 2u) << again.text;
  for (const auto& damage : after["damaged"]) EXPECT_EQ(damage["kind"], "missing") << again.text;
}

}  // namespace
