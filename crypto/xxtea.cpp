#include "crypto/xxtea.h"

#include <bit>
#include <cstring>

#include "crypto/base64.h"
#include "crypto/text.h"
#include "engine/large_buffer.h"

static_assert(std::endian::native == std::endian::little,
              "the XXTEA layout is little-endian and words are used in place");

namespace {

using Bytes = QuillmereMainTea::Bytes;

std::uint32_t Load(const std::uint8_t* v, std::size_t i) {
  std::uint32_t word;
  std::memcpy(&word, v + 4 * i, 4);
  return word;
}

void Store(std::uint8_t* v, std::size_t i, std::uint32_t word) {
  std::memcpy(v + 4 * i, &word, 4);
}

std::span<const std::uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes ToBytes(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

// One word of a round. The value carried from word to word (z when encrypting, y when
// decrypting) passes through five single-cycle operations, which bound the cipher's speed. On
// x86-64 each step is written out so that the operations on the neighbouring word alone come
// first and the carried chain last: compilers interleave the two and emit lea for y << 2, and
// the core then starts the chain's operations a cycle late on about a third of the words.
// QM_PORTABLE_XXTEA builds the portable rounds on x86-64 too, so that they are tested there.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(QM_PORTABLE_XXTEA)

// z = cur + MX(sum, y, z, key), where cur is the word being encrypted and y the one after it.
std::uint32_t EncryptWord(std::uint32_t z, std::uint32_t y, std::uint32_t cur, std::uint32_t sum,
                          std::uint32_t key) {
  std::uint32_t a, b, yl2, yr3, sy;
  asm("mov %[y], %[yl2]\n\t"
      "shl $2, %[yl2]\n\t"
      "mov %[y], %[yr3]\n\t"
      "shr $3, %[yr3]\n\t"
      "mov %[sum], %[sy]\n\t"
      "xor %[y], %[sy]\n\t"
      "mov %[z], %[a]\n\t"
      "shr $5, %[a]\n\t"
      "mov %[z], %[b]\n\t"
      "shl $4, %[b]\n\t"
      "xor %[key], %[z]\n\t"
      "xor %[yl2], %[a]\n\t"
      "xor %[yr3], %[b]\n\t"
      "add %[sy], %[z]\n\t"
      "add %[b], %[a]\n\t"
      "xor %[a], %[z]\n\t"
      "add %[z], %[cur]\n\t"
      : [z] "+&r"(z), [cur] "+&r"(cur), [a] "=&r"(a), [b] "=&r"(b), [yl2] "=&r"(yl2),
        [yr3] "=&r"(yr3), [sy] "=&r"(sy)
      : [y] "r"(y), [sum] "r"(sum), [key] "r"(key));
  return cur;
}

// y = cur - MX(sum, y, z, key), where cur is the word being decrypted and z the one before it.
std::uint32_t DecryptWord(std::uint32_t y, std::uint32_t z, std::uint32_t cur, std::uint32_t sum,
                          std::uint32_t key) {
  std::uint32_t a, b, zr5, zl4, kz;
  asm("mov %[z], %[zr5]\n\t"
      "shr $5, %[zr5]\n\t"
      "mov %[z], %[zl4]\n\t"
      "shl $4, %[zl4]\n\t"
      "mov %[key], %[kz]\n\t"
      "xor %[z], %[kz]\n\t"
      "mov %[y], %[a]\n\t"
      "shl $2, %[a]\n\t"
      "mov %[y], %[b]\n\t"
      "shr $3, %[b]\n\t"
      "xor %[sum], %[y]\n\t"
      "xor %[zr5], %[a]\n\t"
      "xor %[zl4], %[b]\n\t"
      "add %[kz], %[y]\n\t"
      "add %[b], %[a]\n\t"
      "xor %[a], %[y]\n\t"
      "sub %[y], %[cur]\n\t"
      : [y] "+&r"(y), [cur] "+&r"(cur), [a] "=&r"(a), [b] "=&r"(b), [zr5] "=&r"(zr5),
        [zl4] "=&r"(zl4), [kz] "=&r"(kz)
      : [z] "r"(z), [sum] "r"(sum), [key] "r"(key));
  return cur;
}

#else

std::uint32_t Mix(std::uint32_t sum, std::uint32_t y, std::uint32_t z, std::uint32_t key) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (key ^ z));
}
std::uint32_t EncryptWord(std::uint32_t z, std::uint32_t y, std::uint32_t cur, std::uint32_t sum,
                          std::uint32_t key) {
  return cur + Mix(sum, y, z, key);
}
std::uint32_t DecryptWord(std::uint32_t y, std::uint32_t z, std::uint32_t cur, std::uint32_t sum,
                          std::uint32_t key) {
  return cur - Mix(sum, y, z, key);
}

#endif

// One round's four key words, indexed by position & 3.
struct RoundKeys {
  std::uint32_t word[4];
  RoundKeys(const std::uint32_t* k, std::uint32_t e)
      : word{k[0 ^ e], k[1 ^ e], k[2 ^ e], k[3 ^ e]} {}
};

}  // namespace

std::uint32_t QuillmereMainTea::MX(std::uint32_t sum, std::uint32_t y, std::uint32_t z,
                                   std::uint32_t p, std::uint32_t e, const std::uint32_t* k) {
  return (((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((sum ^ y) + (k[(p & 3) ^ e] ^ z));
}

void QuillmereMainTea::FixKey(std::span<const std::uint8_t> key, std::uint32_t* words) {
  std::uint8_t fixed[16] = {};
  std::memcpy(fixed, key.data(), key.size() < 16 ? key.size() : 16);
  for (std::size_t i = 0; i < 4; ++i) words[i] = Load(fixed, i);
}

// Both loops are unrolled by four so that each position's key word stays in a register for the
// round; the words and their order are those of MX.
void QuillmereMainTea::Encrypt(std::uint8_t* v, std::size_t n, const std::uint32_t* k) {
  if (n < 2) return;
  const std::size_t last = n - 1;
  std::uint32_t q = 6 + 52 / static_cast<std::uint32_t>(n);
  std::uint32_t sum = 0;
  std::uint32_t z = Load(v, last);
  while (q-- > 0) {
    sum += delta;
    const RoundKeys keys(k, (sum >> 2) & 3);
    auto word = [&](std::size_t p, std::uint32_t key) {
      z = EncryptWord(z, Load(v, p + 1), Load(v, p), sum, key);
      Store(v, p, z);
    };
    // p starts at 0, so each of the four unrolled positions has a fixed key word.
    std::size_t p = 0;
    for (; p + 4 <= last; p += 4) {
      word(p, keys.word[0]);
      word(p + 1, keys.word[1]);
      word(p + 2, keys.word[2]);
      word(p + 3, keys.word[3]);
    }
    for (; p < last; ++p) word(p, keys.word[p & 3]);
    z = EncryptWord(z, Load(v, 0), Load(v, last), sum, keys.word[last & 3]);
    Store(v, last, z);
  }
}

void QuillmereMainTea::Decrypt(std::uint8_t* v, std::size_t n, const std::uint32_t* k) {
  if (n < 2) return;
  const std::size_t last = n - 1;
  std::uint32_t q = 6 + 52 / static_cast<std::uint32_t>(n);
  std::uint32_t sum = q * delta;
  std::uint32_t y = Load(v, 0);
  while (sum != 0) {
    const RoundKeys keys(k, (sum >> 2) & 3);
    auto word = [&](std::size_t p, std::uint32_t key) {
      y = DecryptWord(y, Load(v, p - 1), Load(v, p), sum, key);
      Store(v, p, y);
    };
    // Down to a position p with p & 3 == 3, from which the four unrolled positions have fixed
    // key words.
    std::size_t p = last;
    for (; p > 0 && (p & 3) != 3; --p) word(p, keys.word[p & 3]);
    for (; p >= 4; p -= 4) {
      word(p, keys.word[3]);
      word(p - 1, keys.word[2]);
      word(p - 2, keys.word[1]);
      word(p - 3, keys.word[0]);
    }
    for (; p > 0; --p) word(p, keys.word[p & 3]);
    y = DecryptWord(y, Load(v, last), Load(v, 0), sum, keys.word[0]);
    Store(v, 0, y);
    sum -= delta;
  }
}

bool QuillmereMainTea::DecryptInPlace(Bytes& buffer, std::span<const std::uint8_t> key) {
  if (buffer.empty()) return true;
  std::uint32_t k[4];
  FixKey(key, k);
  std::size_t n = (buffer.size() + 3) / 4;
  buffer.resize(4 * n, 0);
  Decrypt(buffer.data(), n, k);
  // The length word, read as signed, must name a length inside the last padded word.
  auto m = static_cast<std::int64_t>(static_cast<std::int32_t>(Load(buffer.data(), n - 1)));
  auto words = static_cast<std::int64_t>(n);
  // A one-word input admits -3..0; a negative length names nothing rather than a huge array.
  if (m < 0 || m < 4 * words - 7 || m > 4 * words - 4) return false;
  buffer.resize(static_cast<std::size_t>(m));
  return true;
}

Bytes QuillmereMainTea::Encrypt(const Bytes& data, const Bytes& key) {
  if (data.empty()) return data;
  std::uint32_t k[4];
  FixKey(key, k);
  std::size_t n = (data.size() + 3) / 4 + 1;
  // One pass over the output: the plaintext is copied in and only the padding is zero-filled.
  Bytes out;
  engine::ReserveForFill(out, 4 * n);
  out.assign(data.begin(), data.end());
  out.resize(4 * n, 0);
  Store(out.data(), n - 1, static_cast<std::uint32_t>(data.size()));
  Encrypt(out.data(), n, k);
  return out;
}

Bytes QuillmereMainTea::Encrypt(const std::string& data, const Bytes& key) {
  return Encrypt(ToBytes(data), key);
}
Bytes QuillmereMainTea::Encrypt(const Bytes& data, const std::string& key) {
  return Encrypt(data, ToBytes(key));
}
Bytes QuillmereMainTea::Encrypt(const std::string& data, const std::string& key) {
  return Encrypt(ToBytes(data), ToBytes(key));
}

std::string QuillmereMainTea::EncryptToBase64String(const Bytes& data, const Bytes& key) {
  return qm::Base64Encode(Encrypt(data, key));
}
std::string QuillmereMainTea::EncryptToBase64String(const std::string& data, const Bytes& key) {
  return qm::Base64Encode(Encrypt(data, key));
}
std::string QuillmereMainTea::EncryptToBase64String(const Bytes& data, const std::string& key) {
  return qm::Base64Encode(Encrypt(data, key));
}
std::string QuillmereMainTea::EncryptToBase64String(const std::string& data,
                                                    const std::string& key) {
  return qm::Base64Encode(Encrypt(data, key));
}

namespace {
// The byte-array forms copy the ciphertext once into room for its padded words and decrypt there.
std::optional<Bytes> DecryptCopy(const Bytes& data, std::span<const std::uint8_t> key) {
  Bytes buffer;
  engine::ReserveForFill(buffer, (data.size() + 3) / 4 * 4);
  buffer.assign(data.begin(), data.end());
  if (!QuillmereMainTea::DecryptInPlace(buffer, key)) return std::nullopt;
  return buffer;
}
}  // namespace

std::optional<Bytes> QuillmereMainTea::Decrypt(const Bytes& data, const Bytes& key) {
  return DecryptCopy(data, key);
}
std::optional<Bytes> QuillmereMainTea::Decrypt(const Bytes& data, const std::string& key) {
  return DecryptCopy(data, AsBytes(key));
}

std::optional<Bytes> QuillmereMainTea::DecryptBase64String(const std::string& data,
                                                           const Bytes& key) {
  Bytes buffer = qm::Base64Decode(data);
  if (!DecryptInPlace(buffer, key)) return std::nullopt;
  return buffer;
}
std::optional<Bytes> QuillmereMainTea::DecryptBase64String(const std::string& data,
                                                           const std::string& key) {
  Bytes buffer = qm::Base64Decode(data);
  if (!DecryptInPlace(buffer, AsBytes(key))) return std::nullopt;
  return buffer;
}

namespace {
std::optional<std::string> AsText(const std::optional<Bytes>& plain) {
  if (!plain) return std::nullopt;
  return qm::Utf8Decode(*plain);
}
}  // namespace

std::optional<std::string> QuillmereMainTea::DecryptToString(const Bytes& data, const Bytes& key) {
  return AsText(Decrypt(data, key));
}
std::optional<std::string> QuillmereMainTea::DecryptToString(const Bytes& data,
                                                             const std::string& key) {
  return AsText(Decrypt(data, key));
}
std::optional<std::string> QuillmereMainTea::DecryptBase64StringToString(const std::string& data,
                                                                         const Bytes& key) {
  return AsText(DecryptBase64String(data, key));
}
std::optional<std::string> QuillmereMainTea::DecryptBase64StringToString(const std::string& data,
                                                                         const std::string& key) {
  return AsText(DecryptBase64String(data, key));
}
