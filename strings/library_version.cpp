#include "strings/library_version.h"

namespace qm {

const char* LibraryVersion() {
  return QM_LIBRARY_VERSION;
}

}  // namespace qm
