/*
 * Measures how far a typed word is from the known names and phrases the nearest one as a
 * suggestion. EditDistance does the counting, ClosestName applies the limit and picks the winner,
 * and DidYouMean wraps that answer in text.
 */
#include "pack/closest_name.h"

#include <algorithm>

namespace qm::pack {

namespace {

char Folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // Optimal string alignment distance over three rolling rows.
  std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
  // Row 0: an empty a becomes the first j characters of b by j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    current[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t cost = Folded(a[i - 1]) == Folded(b[j - 1]) ? 0 : 1;
      current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
      // A swap of neighbours reaches back two rows and two columns: "ab" to "ba" costs before[0] +
      // 1 = 1, not two substitutions.
      if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) &&
          Folded(a[i - 2]) == Folded(b[j - 1])) {
        current[j] = std::min(current[j], before[j - 2] + 1);
      }
    }
    // After both swaps previous holds the row just filled, before the one above it, and current is
    // scratch to be overwritten. That is why the result is read from previous.
    std::swap(before, previous);
    std::swap(previous, current);
  }
  return previous[b.size()];
}

std::optional<std::string> ClosestName(std::string_view word,
                                       const std::vector<std::string>& candidates) {
  std::optional<std::string> best;
  std::size_t best_distance = 0;
  for (const auto& candidate : candidates) {
    // This comparison is case-sensitive, so "Folder" still gets "folder" suggested at distance 0.
    if (candidate == word) return std::nullopt;
    std::size_t distance = EditDistance(word, candidate);
    // Lengths 5 and 6 allow 6 / 3 = 2 edits; lengths 1 and 2 allow 1.
    std::size_t allowed = std::max<std::size_t>(1, std::max(word.size(), candidate.size()) / 3);
    if (distance > allowed) continue;
    // Strictly less, so the earlier candidate wins a tie.
    if (!best || distance < best_distance) {
      best = candidate;
      best_distance = distance;
    }
  }
  return best;
}

std::string DidYouMean(std::string_view word, const std::vector<std::string>& candidates) {
  auto closest = ClosestName(word, candidates);
  return closest ? " (did you mean \"" + *closest + "\"?)" : std::string();
}

}  // namespace qm::pack
