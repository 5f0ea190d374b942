#include "crypto/xxtea.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "crypto/base64.h"

namespace {

using Bytes = QuillmereMainTea::Bytes;

Bytes Sequence(std::size_t n) {
  Bytes bytes(n);
  std::iota(bytes.begin(), bytes.end(), static_cast<std::uint8_t>(1));
  return bytes;
}

const Bytes kKey = {'s', 'e', 'c', 'r', 'e', 't', '-', 'k', 'e', 'y', '-', '1', '6', 'b', '!', '!'};

TEST(QuillmereMainTea, CiphertextLengthAndRoundTrip) {
  struct Case {
    std::size_t plain;
    std::size_t cipher;
  };
  for (Case c :
       {Case{1, 8}, Case{4, 8}, Case{5, 12}, Case{8, 12}, Case{13, 20}, Case{1000, 1004}}) {
    Bytes plain = Sequence(c.plain);
    Bytes cipher = QuillmereMainTea::Encrypt(plain, kKey);
    EXPECT_EQ(cipher.size(), c.cipher) << c.plain;
    EXPECT_NE(Bytes(cipher.begin(), cipher.begin() + static_cast<long>(c.plain)), plain);
    auto back = QuillmereMainTea::Decrypt(cipher, kKey);
    ASSERT_TRUE(back.has_value()) << c.plain;
    EXPECT_EQ(*back, plain);
  }
}

// The classic word-level formulation of the cipher, written independently, pins the byte layout:
// little-endian words of the zero-padded plaintext, then a word holding its length.
void ReferenceBlockEncrypt(std::vector<std::uint32_t>& v, const std::uint32_t key[4]) {
  const std::size_t n = v.size();
  std::uint32_t rounds = 6 + 52 / static_cast<std::uint32_t>(n);
  std::uint32_t sum = 0, z = v[n - 1], y;
  do {
    sum += 0x9E3779B9;
    std::uint32_t e = (sum >> 2) & 3;
    for (std::size_t p = 0; p < n; ++p) {
      y = v[(p + 1) % n];
      std::uint32_t mx =
          (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key[(p & 3) ^ e] ^ z));
      z = v[p] += mx;
    }
  } while (--rounds);
}

TEST(QuillmereMainTea, LayoutMatchesWordLevelReference) {
  const std::uint32_t key_words[4] = {0x72636573, 0x6b2d7465, 0x312d7965, 0x21216236};
  // Every word count from 2 to 12 (the loops work four words at a time, so each remainder and
  // start position is met), a middle size, and one large enough to span several 2 MiB pages.
  std::vector<std::size_t> lengths;
  for (std::size_t length = 1; length <= 44; ++length) lengths.push_back(length);
  lengths.push_back(1001);
  lengths.push_back((5u << 20) + 3);
  for (std::size_t length : lengths) {
    Bytes plain = Sequence(length);
    std::vector<std::uint32_t> words((length + 3) / 4 + 1, 0);
    for (std::size_t i = 0; i < length; ++i)
      words[i / 4] |= std::uint32_t{plain[i]} << (8 * (i % 4));
    words.back() = static_cast<std::uint32_t>(length);
    ReferenceBlockEncrypt(words, key_words);
    Bytes expected;
    for (std::uint32_t w : words) {
      for (int b = 0; b < 4; ++b) expected.push_back(static_cast<std::uint8_t>(w >> (8 * b)));
    }
    ASSERT_EQ(QuillmereMainTea::Encrypt(plain, kKey), expected) << length;
    auto back = QuillmereMainTea::Decrypt(expected, kKey);
    ASSERT_TRUE(back.has_value()) << length;
    ASSERT_EQ(*back, plain) << length;
  }
  // Same plaintext, same key: same ciphertext (no random element).
  EXPECT_EQ(QuillmereMainTea::Encrypt(Sequence(5), kKey),
            QuillmereMainTea::Encrypt(Sequence(5), kKey));
}

TEST(QuillmereMainTea, EmptyInputsStayEmpty) {
  EXPECT_TRUE(QuillmereMainTea::Encrypt(Bytes{}, kKey).empty());
  auto plain = QuillmereMainTea::Decrypt(Bytes{}, kKey);
  ASSERT_TRUE(plain.has_value());
  EXPECT_TRUE(plain->empty());
  EXPECT_EQ(QuillmereMainTea::EncryptToBase64String(std::string(), kKey), "");
}

TEST(QuillmereMainTea, KeysAreZeroFilledOrCutTo16Bytes) {
  Bytes plain = Sequence(33);
  Bytes short_key = {'a', 'b', 'c'};
  Bytes filled = {'a', 'b', 'c', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(QuillmereMainTea::Encrypt(plain, std::string("abc")),
            QuillmereMainTea::Encrypt(plain, filled));
  EXPECT_EQ(QuillmereMainTea::Encrypt(plain, short_key), QuillmereMainTea::Encrypt(plain, filled));
  Bytes long_key = kKey;
  long_key.insert(long_key.end(), {9, 9, 9, 9});
  EXPECT_EQ(QuillmereMainTea::Encrypt(plain, long_key), QuillmereMainTea::Encrypt(plain, kKey));
}

TEST(QuillmereMainTea, WrongKeyOrDamageGivesNothing) {
  Bytes cipher = QuillmereMainTea::Encrypt(Sequence(100), kKey);
  Bytes other = kKey;
  other[0] ^= 1;
  EXPECT_FALSE(QuillmereMainTea::Decrypt(cipher, other).has_value());
  Bytes damaged = cipher;
  damaged[50] ^= 0x40;
  EXPECT_FALSE(QuillmereMainTea::Decrypt(damaged, kKey).has_value());
  Bytes truncated(cipher.begin(), cipher.end() - 4);
  EXPECT_FALSE(QuillmereMainTea::Decrypt(truncated, kKey).has_value());
}

// Inputs of any length decrypt to nothing or to bytes, never reading or writing out of bounds.
TEST(QuillmereMainTea, ShortAndRaggedCiphertexts) {
  // One word is not deciphered: it is the length word itself; 0 means empty, anything else
  // (negative values included) means nothing.
  auto zero = QuillmereMainTea::Decrypt(Bytes{0, 0, 0, 0}, kKey);
  ASSERT_TRUE(zero.has_value());
  EXPECT_TRUE(zero->empty());
  EXPECT_TRUE(QuillmereMainTea::Decrypt(Bytes{0}, kKey).has_value());
  for (Bytes one_word : {Bytes{1}, Bytes{0xff, 0xff, 0xff, 0xff}, Bytes{0xfd, 0xff, 0xff, 0xff},
                         Bytes{4, 0, 0}, Bytes{0, 0, 0, 0x80}}) {
    EXPECT_FALSE(QuillmereMainTea::Decrypt(one_word, kKey).has_value());
  }
  for (std::size_t n = 1; n <= 64; ++n) {
    Bytes junk = Sequence(n);
    auto result = QuillmereMainTea::Decrypt(junk, kKey);
    if (result) {
      EXPECT_LE(result->size(), n + 3) << n;
    }
  }
  // A valid ciphertext with trailing bytes that make it ragged is padded and then fails.
  Bytes cipher = QuillmereMainTea::Encrypt(Sequence(10), kKey);
  cipher.push_back(7);
  EXPECT_FALSE(QuillmereMainTea::Decrypt(cipher, kKey).has_value());
}

TEST(QuillmereMainTea, TextAndBase64Overloads) {
  std::string text = "héllo wörld";
  std::string key = "text key";
  std::string base64 = QuillmereMainTea::EncryptToBase64String(text, key);
  EXPECT_EQ(qm::Base64Decode(base64), QuillmereMainTea::Encrypt(text, key));
  EXPECT_EQ(QuillmereMainTea::DecryptBase64StringToString(base64, key), text);
  EXPECT_EQ(QuillmereMainTea::DecryptToString(QuillmereMainTea::Encrypt(text, key), key), text);
  EXPECT_FALSE(QuillmereMainTea::DecryptBase64StringToString(base64, "other key").has_value());
  EXPECT_THROW(QuillmereMainTea::DecryptBase64String("not base64!", key), qm::FormatError);
  // Malformed UTF-8 in the plaintext becomes the replacement character.
  Bytes bad_utf8 = {'a', 0xff, 'b'};
  EXPECT_EQ(QuillmereMainTea::DecryptToString(QuillmereMainTea::Encrypt(bad_utf8, key), key),
            "a\xEF\xBF\xBD"
            "b");
}

TEST(QuillmereMainTea, InPlaceMatchesByteArrayForm) {
  for (std::size_t n : {1u, 7u, 64u, 4097u}) {
    Bytes plain = Sequence(n);
    Bytes buffer = QuillmereMainTea::Encrypt(plain, kKey);
    ASSERT_TRUE(QuillmereMainTea::DecryptInPlace(buffer, kKey));
    EXPECT_EQ(buffer, plain);
  }
}

}  // namespace
