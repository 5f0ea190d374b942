// Checks of the verbs' numeric options. CLI11's own ranges end at the largest double, which a
// refusal would print in full; these name their bound the way a person writes it.
#pragma once

#include <CLI/CLI.hpp>

namespace qm::tools {

// A number of 0 or more ("--frames -1" is refused with "must be 0 or more").
CLI::Validator NonNegative();
// A number of 1 or more.
CLI::Validator Positive();

}  // namespace qm::tools
