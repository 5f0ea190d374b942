// Where the tests find what the build made and what the source tree holds: fixed when the test
// binaries are built, so a test binary runs from any working directory.
#pragma once

#include <filesystem>

namespace qmtest {

// The source tree (examples/, settings/, ...).
std::filesystem::path SourceDir();
// The build tree: bin/ for programs, lib/ for libraries and test modules, java/ for jars.
std::filesystem::path BinaryDir();

}  // namespace qmtest
