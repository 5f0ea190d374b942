// The version of libquillmere, as this copy of the library was built.
#pragma once

namespace qm {

// "MAJOR.MINOR.PATCH".
const char* LibraryVersion();

}  // namespace qm
