// The Java VM for tests. A process holds one VM, which every test of a binary shares, so options
// given at its start would reach only the first test: this starts it on the test class path and
// then, for each caller, puts the test classes back as a fresh VM has them and sets the caller's
// system properties.
#pragma once

#include <string>
#include <vector>

namespace qmtest {

// Answers the JavaVM* for PlayerSettings::javaVm. `properties` are "-Dname=value" texts (the
// form a VM start takes); any other option throws std::invalid_argument, since it cannot reach a
// VM that is already running.
void* TestJavaVm(const std::vector<std::string>& properties = {});

}  // namespace qmtest
