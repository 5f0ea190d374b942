#include "reliability/launch_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "engine/player.h"
#include "engine/player_prefs.h"
#include "testsupport/build_paths.h"
#include "testsupport/http_server.h"

namespace qmtest {

std::filesystem::path BuildProgram(const std::string& name) {
  return qmtest::BinaryDir() / "bin" / name;
}

std::vector<std::uint8_t> BuildLibrary(const std::string& name) {
  std::ifstream in(qmtest::BinaryDir() / "lib" / name, std::ios::binary);
  if (!in) throw std::runtime_error("missing build library " + name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

qm::pack::PackageSource ProbeSource(const LoadShape& shape) {
  auto source = BaseSetSource();
  auto module = BuildLibrary("libqm_probe_module.so");
  for (auto& code : source.codes) {
    // Only entries that already carry a module are swapped; the others stay as the base set made
    // them.
    if (code.module) code.module = module;
  }
  // The index sets the asset name, the pattern seed and, when odd, encryption. Remote bundle 1
  // gets index 101: blob101, seed 102, encrypted.
  auto bundle = [&](const std::string& name, int index) {
    qm::pack::BundleSource made;
    made.name = name;
    made.encrypted = index % 2 == 1;
    made.assets.push_back({"blob" + std::to_string(index), "TextAsset",
                           PatternBytes(shape.bundleBytes, static_cast<std::uint32_t>(index + 1))});
    return made;
  };
  for (int i = 0; i < shape.baseBundles; ++i) {
    source.groups.front().bundles.push_back(bundle("resources_base" + std::to_string(i), i));
  }
  if (shape.remoteBundles > 0) {
    qm::pack::GroupSource extra{.name = "extra", .inPackage = false};
    for (int i = 0; i < shape.remoteBundles; ++i) {
      extra.bundles.push_back(bundle("resources_extra" + std::to_string(i), i + 100));
    }
    source.groups.push_back(extra);
  }
  return source;
}

bool IsEntryLine(const std::string& line) {
  return line.rfind("probe module entry", 0) == 0;
}

std::unique_ptr<ChildProcess> StartLauncher(const PackageFixture& fixture,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> argv{BuildProgram("quillmere").string(),
                                "run",
                                "--package",
                                fixture.packageDir().string(),
                                "--data",
                                fixture.dataDir().string(),
                                "--fps",
                                "200",
                                "--frames",
                                "4000"};
  // At 200 frames a second, the 4000 frames above last about 20 seconds.
  argv.insert(argv.end(), extra.begin(), extra.end());
  return std::make_unique<ChildProcess>(argv);
}

DirectoryCheck CheckDirectory(const std::filesystem::path& dir,
                              const qm::pack::BuiltPackage& built) {
  DirectoryCheck check;
  std::error_code error;
  // A directory that does not exist gives an all-zero result, not an exception, so callers that
  // expect files must check the whole count.
  if (!std::filesystem::is_directory(dir, error)) return check;
  std::string catalogue_name = qm::pack::SettingsText(qm::pack::BuildSettings::Default(), 8);
  std::string catalogue_text = built.catalogue.ToFileText();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::string name = entry.path().filename().string();
    std::vector<std::uint8_t> bytes = ReadFileBytes(entry.path());
    const std::vector<std::uint8_t>* expected = nullptr;
    std::vector<std::uint8_t> catalogue_bytes;
    if (name == catalogue_name) {
      catalogue_bytes.assign(catalogue_text.begin(), catalogue_text.end());
      expected = &catalogue_bytes;
    }
    for (const auto& bundle : built.bundles) {
      if (bundle.fileName == name) expected = &bundle.bytes;
    }
    // An unknown name counts as a leftover whatever its bytes. A known name must match in full: a
    // 262144-byte bundle cut to 100000 is listed as "(100000 of 262144 bytes)".
    if (expected == nullptr) {
      ++check.leftovers;
    } else if (bytes == *expected) {
      ++check.whole;
    } else {
      check.damaged.push_back(name + " (" + std::to_string(bytes.size()) + " of " +
                              std::to_string(expected->size()) + " bytes)");
    }
  }
  return check;
}

std::optional<int> StoredInt(const std::filesystem::path& dataDir, const std::string& key) {
  // The static PlayerPrefs calls below name no directory, so this player must be created first and
  // outlive them.
  engine::Player player({.persistentDataPath = dataDir});
  if (!engine::PlayerPrefs::HasKey(key)) return std::nullopt;
  return engine::PlayerPrefs::GetInt(key);
}

StartSeen StartAndLook(const std::filesystem::path& package, const std::filesystem::path& data) {
  ChildProcess process(
      {BuildProgram("qm_crash_driver").string(), "start", package.string(), data.string()});
  StartSeen seen;
  const std::string prefix = "crash driver: bundle ";
  seen.started = process.WaitForLine(
      [&](const std::string& line) {
        if (line.rfind(prefix, 0) == 0) {
          std::istringstream words(line.substr(prefix.size()));
          std::string name, md5, opened;
          words >> name >> md5 >> opened;
          seen.md5s[name] = md5;
          if (opened != "opened") seen.notOpened.push_back(name);
        }
        return line == "crash driver: started";
      },
      std::chrono::seconds(30));
  EXPECT_EQ(process.Wait(std::chrono::seconds(10)), 0) << process.output();
  seen.output = process.output();
  return seen;
}

std::string StemOf(const qm::pack::BuiltPackage& built, const std::string& name) {
  for (const auto& bundle : built.bundles) {
    if (bundle.name == name) return bundle.fileName.substr(0, bundle.fileName.rfind('.'));
  }
  return {};
}

}  // namespace qmtest
