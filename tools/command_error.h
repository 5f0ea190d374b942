// CommandError: a command of the tool cannot do what it was asked (no catalogue where one was
// named, an output that cannot be written, a port that is taken, options that ask for nothing).
// Its message is what the tool prints before it ends with a failure status.
#pragma once

#include <stdexcept>

namespace qm::tools {

class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qm::tools
