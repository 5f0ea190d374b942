// quillmere: the command-line tool. Each verb registers itself from its own file.
#include <CLI/CLI.hpp>

#include <iostream>

#include "tools/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"quillmere: build, serve, inspect and run hot-fix packages"};
  app.require_subcommand(1);
  for (const auto& install : qm::tools::Commands()) install(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return app.exit(error);
  } catch (const std::exception& error) {
    std::cerr << "quillmere: " << error.what() << "\n";
    return 1;
  }
  return qm::tools::ExitCode();
}
