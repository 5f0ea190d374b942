/*
 * Renders DOT text by writing it to a scratch file, running dot on it and reading the SVG back.
 */
#include "tools/graphviz.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern char** environ;

namespace qm::tools {

bool RenderSvg(const std::string& dotFile, const std::string& svgFile) {
  std::vector<std::string> args = {"dot", "-Tsvg", dotFile, "-o", svgFile};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  // The argument list must end in a null pointer. The other pointers refer into args, which has to
  // outlive the spawn.
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "dot", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // A dot that was killed by a signal or that exited with an error counts as a failure.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> SvgOfDot(const std::string& dot, const std::string& scratch) {
  std::string stem = scratch + ".graph-" + std::to_string(::getpid());
  std::string dotFile = stem + ".dot";
  std::string svgFile = stem + ".svg";
  std::optional<std::string> svg;
  {
    std::ofstream out(dotFile, std::ios::trunc);
    out << dot;
  }
  if (RenderSvg(dotFile, svgFile)) {
    std::ifstream in(svgFile, std::ios::binary);
    svg = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::error_code ignored;
  // The error code overload keeps a missing SVG, as after a failed render, from throwing.
  std::filesystem::remove(dotFile, ignored);
  std::filesystem::remove(svgFile, ignored);
  return svg;
}

}  // namespace qm::tools
