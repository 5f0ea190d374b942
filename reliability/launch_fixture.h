// What the crash, fault and tampering tests share: packages with the probe game module and
// bundles large enough that copies and downloads span many frames, programs of the build tree
// started as child processes, and the check that a directory holds only whole bundle files.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pack/package_build.h"
#include "reliability/child_process.h"
#include "testsupport/package_fixture.h"

namespace qmtest {

// A program of the build tree's bin/ folder.
std::filesystem::path BuildProgram(const std::string& name);
// The bytes of a shared library of the build tree's lib/ folder.
std::vector<std::uint8_t> BuildLibrary(const std::string& name);

struct LoadShape {
  int baseBundles = 0;    // bundles added to the base group, shipped in the package
  int remoteBundles = 0;  // bundles of the group "extra", only at the remote root
  std::size_t bundleBytes = 256 * 1024;
};
// The test base set with the probe module as the game (its entry logs "probe module entry N")
// and the bundles that `shape` asks for, half of them encrypted.
qm::pack::PackageSource ProbeSource(const LoadShape& shape);

// The line the probe module writes when the game's entry point runs.
bool IsEntryLine(const std::string& line);

// `quillmere run` against the fixture's package and data directory, paced at 200 frames a
// second, with `extra` arguments.
std::unique_ptr<ChildProcess> StartLauncher(const PackageFixture& fixture,
                                            const std::vector<std::string>& extra = {});

// What a directory holds, measured against the built package.
struct DirectoryCheck {
  int whole = 0;      // bundle files and catalogues byte for byte as built
  int leftovers = 0;  // files under names that are not final (temporaries of a crash)
  std::vector<std::string> damaged;  // final names whose bytes are not what was built
};
DirectoryCheck CheckDirectory(const std::filesystem::path& dir,
                              const qm::pack::BuiltPackage& built);

// What a start by the crash driver's "start" role found: whether the game entered, the md5 the
// registry gives each base-part bundle, those that did not open, and everything it printed.
struct StartSeen {
  bool started = false;
  std::map<std::string, std::string> md5s;
  std::vector<std::string> notOpened;
  std::string output;
};
StartSeen StartAndLook(const std::filesystem::path& package, const std::filesystem::path& data);
// The stem of the file of bundle `name` in `built`; empty when it has no such bundle.
std::string StemOf(const qm::pack::BuiltPackage& built, const std::string& name);

// The stored integer setting `key` of the data directory, read by a player of its own; nothing
// when absent. Throws when the store cannot be opened.
std::optional<int> StoredInt(const std::filesystem::path& dataDir, const std::string& key);

}  // namespace qmtest
