#include "testsupport/build_paths.h"

namespace qmtest {

std::filesystem::path SourceDir() {
  return QM_SOURCE_DIR;
}

std::filesystem::path BinaryDir() {
  return QM_BINARY_DIR;
}

}  // namespace qmtest
