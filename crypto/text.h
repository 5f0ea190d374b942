// UTF-8 and UTF-16 conversions with the replacement character for malformed input.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qm {

// Bytes read as UTF-8; every malformed sequence becomes U+FFFD, never an error.
std::string Utf8Decode(std::span<const std::uint8_t> bytes);
inline std::string Utf8Decode(std::string_view bytes) {
  return Utf8Decode({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}
// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool IsUtf8(std::string_view text);
// UTF-8 text as UTF-16 code units (malformed sequences as U+FFFD).
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace qm
