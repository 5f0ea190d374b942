// "Did you mean" suggestions: the known name closest to a word a user typed, for misspelled
// project keys, bundle names, commands and options alike.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qm::pack {

// The number of single-character insertions, deletions, substitutions and swaps of two
// neighbours that turn `a` into `b` (compared case-insensitively in ASCII).
std::size_t EditDistance(std::string_view a, std::string_view b);

// The candidate closest to `word`, when it is close enough to be a likely misspelling: at most a
// third of the longer word's characters differ (and at least one may). Nothing otherwise, and
// nothing for a word that is itself a candidate.
std::optional<std::string> ClosestName(std::string_view word,
                                       const std::vector<std::string>& candidates);

// " (did you mean \"x\"?)" for the closest candidate, or an empty text when none is close.
std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace qm::pack
