// Measurements that need fresh process state (class-wide state, first-time costs): `run` runs
// in a forked child, and the figure it answers comes back through a pipe. Where the loading of
// the program and its libraries belongs to the measurement, the program runs itself again in a
// new process instead.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qmtest {

// The value `run` answered in a forked child, or -1 when the child died before answering.
double ValueFromChild(const std::function<double()>& run);

// Runs this program again as a new process with `arguments` (argv[1] onwards) and answers what
// it wrote to its standard output, or nothing when it could not start or ended with a status
// other than 0. Its standard error is the caller's.
std::optional<std::string> OutputOfFreshProcess(const std::vector<std::string>& arguments);

}  // namespace qmtest
