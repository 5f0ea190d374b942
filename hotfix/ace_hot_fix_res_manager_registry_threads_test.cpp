// The registry built on several threads against the one built on the calling thread alone, from
// the same catalogue over directories with the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "engine/player.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "strings/main_const.h"
#include "testsupport/log_capture.h"
#include "testsupport/package_fixture.h"

namespace QuillmereMain::AceHotFix {

class AceHotFixResManagerTestAccess {
 public:
  static std::vector<std::string_view> Depends(std::string_view name) {
    std::vector<std::string_view> list;
    AceHotFixResManager::LoadedAbDepends(name, list);
    return list;
  }
};

namespace {

namespace fs = std::filesystem;
using Manager = AceHotFixResManager;

constexpr int kBundles = 1500;

// 1,500 bundles in codes, a platform group and two more, with parents in chains and across
// groups (some the catalogue does not list).
AceAbCfg Catalogue() {
  std::mt19937 random(11);
  AceAbCfg cfg;
  cfg.hotVersion = 5;
  cfg.platform = "LinuxPlayer";
  cfg.groups = {{"", {}}, {"base", {}}, {"late", {}}};
  for (int i = 0; i < kBundles; ++i) {
    AceAbInfo info;
    info.e = i % 2;
    info.name = "bundle_" + std::to_string(i);
    info.md5 = "f" + std::to_string(random()) + "_" + std::to_string(i);
    info.size = 1 + i % 700;
    if (i % 3 != 0) info.xxh128 = std::string(32, "0123456789abcdef"[i % 16]);
    // The first 100 are shared, with parents among the earlier shared ones, as atlases and
    // shaders are; the others have parents among the shared ones.
    int parents = i < 100 ? std::min(i, 2) : i % 5;
    for (int p = 0; p < parents; ++p) {
      int from = std::min(i, 100);
      info.parents.push_back(p == 3 ? "not_listed_" + std::to_string(i % 7)
                                    : "bundle_" + std::to_string(random() % from));
    }
    (i < 40 ? cfg.codes : cfg.groups[static_cast<std::size_t>(i % 3)].reses)
        .push_back(std::move(info));
  }
  return cfg;
}

// What each entry's file is in a directory: right, missing, of another size (few, as each
// removal logs an error with its stack), a folder, a link to nothing.
enum class FileCase { Right, Missing, WrongSize, Folder, Dangling };
FileCase CaseOf(std::size_t i) {
  if (i % 200 == 4) return FileCase::WrongSize;
  const FileCase cases[] = {FileCase::Right,  FileCase::Right, FileCase::Missing, FileCase::Right,
                            FileCase::Folder, FileCase::Right, FileCase::Dangling};
  return cases[i % std::size(cases)];
}

void WriteDirectory(const fs::path& dir, const AceAbCfg& cfg) {
  fs::create_directories(dir);
  std::ofstream(dir / "res_cfg.txt", std::ios::binary) << cfg.ToFileText();
  const std::string& ext = MainConst::bundleExt();
  std::size_t i = 0;
  auto write = [&](const AceAbInfo& info) {
    fs::path file = dir / (info.md5 + ext);
    switch (CaseOf(i++)) {
      case FileCase::Right:
      case FileCase::WrongSize:
        std::ofstream{file}.close();
        fs::resize_file(file, static_cast<std::uintmax_t>(info.size) +
                                  (CaseOf(i - 1) == FileCase::WrongSize ? 1 : 0));
        break;
      case FileCase::Missing:
        break;
      case FileCase::Folder:
        fs::create_directory(file);
        break;
      case FileCase::Dangling:
        fs::create_symlink(dir / "gone", file);
        break;
    }
  };
  for (const auto& info : cfg.codes) write(info);
  for (const auto& group : cfg.groups) {
    for (const auto& info : group.reses) write(info);
  }
}

// Everything a build leaves, with the directory's own path taken out: entries with every member,
// the platform and missing lists, each bundle's dependencies, the files still there, and the
// error the build ended with.
std::vector<std::string> Snapshot(const fs::path& dir, unsigned threads) {
  std::vector<std::string> lines;
  std::int32_t version = 0;
  try {
    Manager::RefreshAbCfg(version, dir.string(), threads);
  } catch (const DuplicateBundleError& error) {
    lines.push_back(std::string("error ") + error.what());
  }
  lines.push_back("version " + std::to_string(version));
  const std::string prefix = dir.string() + "/";
  for (const auto& info : Manager::AbPathInfos) {
    EXPECT_TRUE(info->resPath.starts_with(prefix)) << info->resPath;
    std::string line = "entry " + info->group + "|" + info->name + "|" + info->md5 + "|" +
                       info->resPath.substr(prefix.size()) + "|" + std::to_string(info->ent) + "|" +
                       std::to_string(info->length) + "|" + info->xxh128 + "| depends";
    for (auto name : AceHotFixResManagerTestAccess::Depends(info->name)) {
      line.append(" ").append(name);
    }
    lines.push_back(line);
  }
  for (const auto& info : Manager::AbPlatformRes) lines.push_back("platform " + info->name);
  for (const auto& info : Manager::AbHotFixInfos) lines.push_back("missing " + info->name);
  std::vector<std::string> files;
  for (const auto& file : fs::directory_iterator(dir)) {
    files.push_back("file " + file.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  lines.insert(lines.end(), files.begin(), files.end());
  return lines;
}

class RegistryThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    fixture_.WritePackage(qmtest::BaseSetSource());
    player_ = std::make_unique<engine::Player>(fixture_.playerSettings());
  }

  // The snapshots of one-thread and several-thread builds from two equal directories.
  std::pair<std::vector<std::string>, std::vector<std::string>> BuildBoth(const AceAbCfg& cfg) {
    qmtest::LogCapture log;  // the removals of damaged files are logged
    WriteDirectory(fixture_.root() / "one", cfg);
    WriteDirectory(fixture_.root() / "many", cfg);
    auto one = Snapshot(fixture_.root() / "one", 1);
    auto many = Snapshot(fixture_.root() / "many", 0);
    return {one, many};
  }

  qmtest::PackageFixture fixture_;
  std::unique_ptr<engine::Player> player_;
};

TEST_F(RegistryThreads, BuildOnSeveralThreadsLeavesWhatOneThreadLeaves) {
  const AceAbCfg cfg = Catalogue();
  auto [one, many] = BuildBoth(cfg);
  EXPECT_EQ(many, one);
  // The build saw every case.
  auto count = [&](const std::string& start) {
    return std::count_if(one.begin(), one.end(),
                         [&](const std::string& line) { return line.starts_with(start); });
  };
  std::ptrdiff_t missing = 0;
  std::ptrdiff_t files = 1;  // the catalogue
  for (std::size_t i = 0; i < kBundles; ++i) {
    FileCase file = CaseOf(i);
    missing +=
        file == FileCase::Missing || file == FileCase::WrongSize || file == FileCase::Dangling;
    files += file != FileCase::Missing && file != FileCase::WrongSize;
  }
  EXPECT_EQ(count("entry "), kBundles);
  EXPECT_EQ(count("missing "), missing);
  EXPECT_EQ(count("platform "), static_cast<std::ptrdiff_t>(cfg.groups[0].reses.size()));
  EXPECT_EQ(count("file "), files);
  EXPECT_EQ(count("error "), 0);
}

TEST_F(RegistryThreads, ADuplicateNameEndsBothBuildsAtTheSameEntryWithTheSameFilesRemoved) {
  AceAbCfg cfg = Catalogue();
  AceAbInfo again = cfg.groups[1].reses[100];
  cfg.groups[2].reses.insert(cfg.groups[2].reses.begin() + 200, again);
  auto [one, many] = BuildBoth(cfg);
  EXPECT_EQ(many, one);
  ASSERT_FALSE(one.empty());
  EXPECT_EQ(one.front(),
            "error the bundle catalogue names the bundle \"" + again.name + "\" twice");
  // The codes, the first two groups, then the third up to the duplicate.
  const std::size_t entries =
      cfg.codes.size() + cfg.groups[0].reses.size() + cfg.groups[1].reses.size() + 200;
  EXPECT_EQ(std::count_if(one.begin(), one.end(),
                          [](const std::string& line) { return line.starts_with("entry "); }),
            static_cast<std::ptrdiff_t>(entries));
  // Damaged files after the duplicate were never looked at, so they are still there; those
  // before it are gone.
  std::vector<const AceAbInfo*> order;
  for (const auto& info : cfg.codes) order.push_back(&info);
  for (const auto& group : cfg.groups) {
    for (const auto& info : group.reses) order.push_back(&info);
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (CaseOf(i) != FileCase::WrongSize) continue;
    bool there = std::find(one.begin(), one.end(),
                           "file " + order[i]->md5 + MainConst::bundleExt()) != one.end();
    EXPECT_EQ(there, i > entries) << i;
    kept += there;
  }
  EXPECT_GT(kept, 0u);
}

}  // namespace
}  // namespace QuillmereMain::AceHotFix
