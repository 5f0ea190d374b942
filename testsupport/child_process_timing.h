// Measurements that need fresh process state (class-wide state, first-time costs): `run` runs
// in a forked child, and the figure it answers comes back through a pipe.
#pragma once

#include <functional>

namespace qmtest {

// The value `run` answered in a forked child, or -1 when the child died before answering.
double ValueFromChild(const std::function<double()>& run);

}  // namespace qmtest
