// quillmere: the command-line tool. Each verb registers itself from its own file.
#include "tools/commands.h"

int main(int argc, char** argv) {
  return qm::tools::RunTool(argc, argv);
}
