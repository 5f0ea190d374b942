// Hexadecimal text: the one routine for digests, keys and escapes written as text and read back.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace engine {

// Two lower-case digits per byte, in order.
std::string HexText(std::span<const std::uint8_t> bytes);

// The value of one hexadecimal digit of either case; -1 for any other character.
int HexDigitValue(char c);

// The bytes that an even number of hexadecimal digits (either case) spell; nothing for any
// other text (an odd length, a character that is not a digit).
std::optional<std::vector<std::uint8_t>> HexBytes(std::string_view text);

}  // namespace engine
