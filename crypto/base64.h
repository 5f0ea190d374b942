// Base64 in the standard alphabet with closing '=' characters, in one line.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qm {

// Raised for input that is not what its format requires (bad Base64, for one).
class FormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

std::string Base64Encode(std::span<const std::uint8_t> bytes);
// Throws FormatError for a length that is not a multiple of 4, a character outside the
// alphabet, or '=' anywhere but in the last two places.
std::vector<std::uint8_t> Base64Decode(std::string_view text);
// The same decoding into `out`, which has room for text.size() / 4 * 3 bytes; returns the number
// of bytes written. `out` may be text.data() itself, which decodes the text in place (the bytes
// never overtake the text still to be read). On FormatError `out` holds garbage.
std::size_t Base64DecodeInto(std::string_view text, std::uint8_t* out);
// The same for a piece of a longer text that ends on a group boundary before the text's end, so
// that pieces decode apart (on several threads) with the errors of the whole: no '=' may occur in
// it. Writes exactly text.size() / 4 * 3 bytes; `out` may not overlap the text.
void Base64DecodePieceInto(std::string_view text, std::uint8_t* out);

}  // namespace qm
