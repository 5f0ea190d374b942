/*
 * Converts between UTF-8 and UTF-16 and tests whether text is well-formed UTF-8. Next decodes one
 * code point and moves the index, Append encodes one, and the public functions loop over the input
 * with them. Malformed input never stops a conversion; it turns into the replacement character.
 */
#include "crypto/text.h"

namespace qm {

namespace {

// Next also returns this as its error mark, so a caller cannot tell an error from a written U+FFFD
// by the value alone.
constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at `i`, advancing it past the sequence or past the maximal invalid
// prefix, as the Unicode standard recommends for replacement.
char32_t Next(std::span<const std::uint8_t> s, std::size_t& i) {
  // The caller must ensure i < s.size(). The first byte is consumed in every case, so the callers'
  // loops always advance.
  std::uint8_t b0 = s[i++];
  if (b0 < 0x80) return b0;
  int extra;
  char32_t cp;
  // Bounds for the next continuation byte. Some lead bytes narrow them, but for the first
  // continuation byte only.
  std::uint8_t lo = 0x80, hi = 0xBF;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms of ASCII.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    extra = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    extra = 2;
    cp = b0 & 0x0F;
    // A smaller second byte would be an overlong form of a code point below 0x800.
    if (b0 == 0xE0) lo = 0xA0;
    // A larger second byte would give a surrogate, 0xD800 to 0xDFFF.
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    extra = 3;
    cp = b0 & 0x07;
    // A smaller second byte would encode a code point below 0x10000, which fits in three bytes.
    if (b0 == 0xF0) lo = 0x90;
    // A larger second byte would pass U+10FFFF.
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // The offending byte is not consumed and is read next as a lead byte: E2 82 41 gives one
    // replacement and then "A".
    if (i >= s.size() || s[i] < lo || s[i] > hi) return kReplacement;
    cp = (cp << 6) | (s[i++] & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

// Surrogates must not be passed in: Next never returns one, and Utf16ToUtf8 combines or replaces
// them first. For example, U+00E9 becomes C3 A9.
void Append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string Utf8Decode(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Only a first guess: a single bad byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII are copied as they are.
    if (bytes[i] < 0x80) {
      out += static_cast<char>(bytes[i++]);
      continue;
    }
    Append(out, Next(bytes, i));
  }
  return out;
}

bool IsUtf8(std::string_view text) {
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (bytes[i] < 0x80) {
      ++i;
      continue;
    }
    std::size_t at = i;
    // A replacement character stands for a malformed sequence, unless it was written as itself.
    if (Next(bytes, i) == kReplacement &&
        !(i - at == 3 && bytes[at] == 0xEF && bytes[at + 1] == 0xBF && bytes[at + 2] == 0xBD)) {
      return false;
    }
  }
  return true;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                      text.size());
  std::u16string out;
  // Enough for every input, since no sequence yields more UTF-16 units than it has bytes; four
  // bytes give two units.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t cp = Next(bytes, i);
    if (cp >= 0x10000) {
      // U+1F600 leaves 0xF600, whose upper ten bits give 0xD83D and lower ten bits 0xDE00.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      Append(out, 0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      // The low surrogate was used in the pair, so it is skipped.
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form.
      Append(out, kReplacement);
    } else {
      Append(out, unit);
    }
  }
  return out;
}

}  // namespace qm
