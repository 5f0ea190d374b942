// Files of a given size and XXH3-128 but other content, made the way an attacker makes them, to
// show that such a digest proves nothing about a file's origin.
//
// For inputs over 240 bytes XXH3 adds, for each 64-byte stripe and each of its eight 64-bit
// words, the word itself to one accumulator lane and the product of the low and high 32-bit
// halves of (word ^ secret word) to the next; the secret is public. A word whose low half, or
// whose high half, equals the secret word's makes that product zero, so such a word adds only
// itself: one stripe of words matching the secret's low halves adds free high halves, another
// matching the high halves adds free low halves, and the two together add any chosen 64-bit
// value to every lane. Accumulators only add within a 1 KiB block, so two such stripes in the
// file's last block bring every lane to the genuine file's value whatever came before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qmtest {

// Overwrites the 64-byte stripes of `forged` at byte offsets `first` and `second` so that
// `forged` gets `genuine`'s XXH3-128. Both files are of one size over 240 bytes; the offsets are
// multiples of 64, in the last 1 KiB block that XXH3 reads as whole stripes, and end before the
// file's last 64 bytes. Throws std::invalid_argument when they are not, and std::logic_error if
// the result did not get the digest.
void ForgeXxh3Stripes(std::span<const std::uint8_t> genuine, std::vector<std::uint8_t>& forged,
                      std::size_t first, std::size_t second);

// A bundle (a ZIP archive) of `genuine`'s size and XXH3-128 that holds the archive `attacker`
// instead: the attacker's archive, then an archive comment, which ZIP readers skip, filling the
// size and holding the two stripes. Throws std::invalid_argument when `genuine` leaves no room
// (its last 1 KiB block must reach at least 192 bytes past the attacker's archive).
std::vector<std::uint8_t> ForgedBundle(std::span<const std::uint8_t> genuine,
                                       std::vector<std::uint8_t> attacker);

// Whether ForgedBundle can hide an archive of `attackerSize` bytes in a bundle of `size` bytes.
bool ForgedBundleFits(std::size_t size, std::size_t attackerSize);

}  // namespace qmtest
