#include "tools/commands.h"

#include <CLI/CLI.hpp>

#include <iostream>

namespace qm::tools {

std::vector<Install>& Commands() {
  static std::vector<Install> commands;
  return commands;
}

namespace {
int exit_code = 0;

const Registration version{[](CLI::App& app) {
  app.add_subcommand("version", "Print the tool's version")->callback([] {
    std::cout << "quillmere 0.1.0\n";
  });
}};
}  // namespace

int ExitCode() {
  return exit_code;
}
void SetExitCode(int code) {
  exit_code = code;
}

}  // namespace qm::tools
