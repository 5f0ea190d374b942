#include "crypto/base64.h"

#include <openssl/evp.h>

#include <array>

namespace qm {

std::string Base64Encode(std::span<const std::uint8_t> bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (bytes.empty()) return out;
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

namespace {

// One table for each place in a group of four characters: a character's six bits shifted into
// that place, or kBad, which lies above a group's 24 bits, for a character outside the alphabet
// ('=' included). A group is then four lookups joined by OR, without a branch.
constexpr std::uint32_t kBad = 1u << 24;

struct DecodeTables {
  std::array<std::array<std::uint32_t, 256>, 4> at;
};

constexpr DecodeTables MakeDecodeTables() {
  DecodeTables tables{};
  for (auto& table : tables.at) table.fill(kBad);
  const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::uint32_t value = 0; value < 64; ++value) {
    auto c = static_cast<unsigned char>(alphabet[value]);
    for (std::size_t place = 0; place < 4; ++place) {
      tables.at[place][c] = value << (18 - 6 * place);
    }
  }
  return tables;
}

constexpr DecodeTables kDecode = MakeDecodeTables();

std::uint32_t DecodeGroup(const unsigned char* c) {
  return kDecode.at[0][c[0]] | kDecode.at[1][c[1]] | kDecode.at[2][c[2]] | kDecode.at[3][c[3]];
}

}  // namespace

std::size_t Base64DecodeInto(std::string_view text, std::uint8_t* out) {
  if (text.size() % 4 != 0) throw FormatError("Base64 text length is not a multiple of 4");
  if (text.empty()) return 0;
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t groups = text.size() / 4;
  // A bad character anywhere is seen once after the loop, which keeps the loop free of tests.
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i + 1 < groups; ++i, in += 4, out += 3) {
    std::uint32_t group = DecodeGroup(in);
    seen |= group;
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
  }
  // Only the last group may end in one or two '=', which stand for zero bits.
  std::size_t padding = in[3] != '=' ? 0 : in[2] != '=' ? 1 : 2;
  const unsigned char zero = 'A';
  const unsigned char last[4] = {in[0], in[1], padding == 2 ? zero : in[2],
                                 padding >= 1 ? zero : in[3]};
  std::uint32_t group = DecodeGroup(last);
  seen |= group;
  if ((seen & kBad) != 0) throw FormatError("invalid character in Base64 text");
  out[0] = static_cast<std::uint8_t>(group >> 16);
  if (padding < 2) out[1] = static_cast<std::uint8_t>(group >> 8);
  if (padding < 1) out[2] = static_cast<std::uint8_t>(group);
  return groups * 3 - padding;
}

void Base64DecodePieceInto(std::string_view text, std::uint8_t* out) {
  // Only the last two places of a whole text may hold '='; a piece never holds them.
  if (text.size() >= 2 && (text[text.size() - 1] == '=' || text[text.size() - 2] == '=')) {
    throw FormatError("invalid character in Base64 text");
  }
  Base64DecodeInto(text, out);
}

std::vector<std::uint8_t> Base64Decode(std::string_view text) {
  std::vector<std::uint8_t> out(text.size() / 4 * 3);
  out.resize(Base64DecodeInto(text, out.data()));
  return out;
}

}  // namespace qm
