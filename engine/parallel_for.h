// ParallelFor: one step of work split into numbered pieces that run on several threads at once,
// for work a caller waits on (the registry build at start), which a shared queue would leave
// behind background loads. The calling thread works too; the call returns once every piece has
// run. Every piece runs even when one throws; the exception of the lowest-numbered piece that
// threw is then rethrown, so the caller sees the same error a loop over the pieces in order
// would have raised first. A helper thread the system refuses to start leaves its share to the
// others.
#pragma once

#include <cstddef>
#include <functional>

namespace engine {

// The threads a parallel step uses when its caller does not say: the machine's cores, at most 8,
// past which the steps measured here stop gaining.
unsigned ParallelThreads();

// Calls `piece(i)` for each i in [0, count) on up to `threads` threads (0: ParallelThreads()),
// each piece exactly once, in no fixed order across threads.
void ParallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t)>& piece);

}  // namespace engine
