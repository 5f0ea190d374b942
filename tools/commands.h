// The verbs of the quillmere tool. A verb's file defines a function that adds its subcommand
// to the app, and registers it with a namespace-scope Registration object.
#pragma once

#include <functional>
#include <vector>

namespace CLI {
class App;
}

namespace qm::tools {

using Install = std::function<void(CLI::App&)>;

std::vector<Install>& Commands();
// Registers a verb; use as a namespace-scope `const Registration r{[](CLI::App& app) {...}};`.
struct Registration {
  explicit Registration(Install install) { Commands().push_back(std::move(install)); }
};

// The exit code the running verb asks for (0 unless it set one).
int ExitCode();
void SetExitCode(int code);

}  // namespace qm::tools
