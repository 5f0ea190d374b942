/*
 * Creates a uniquely named directory and removes its whole tree on destruction.
 */
#include "testsupport/temp_dir.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace qmtest {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qmtest-XXXXXX").string();
  // mkdtemp overwrites the six X characters in place, so `pattern` then holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code error;
  // Gives the owner back any rights a test took from the top folder, which would block the
  // removal. Errors go to `error` because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, error);
  std::filesystem::remove_all(path_, error);
}

}  // namespace qmtest
