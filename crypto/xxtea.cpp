#include "crypto/xxtea.h"

#include <bit>
#include <cstring>

#include "crypto/base64.h"
#include "crypto/text.h"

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

void QuillmereMainTea::Encrypt(std::uint8_t* v, std::size_t n, const std::uint32_t* k) {
  if (n < 2) return;
  const auto last = static_cast<std::uint32_t>(n - 1);
  std::uint32_t q = 6 + 52 / static_cast<std::uint32_t>(n);
  std::uint32_t sum = 0;
  std::uint32_t z = Load(v, last);
  while (q-- > 0) {
    sum += delta;
    std::uint32_t e = (sum >> 2) & 3;
    std::uint32_t p = 0;
    for (; p < last; ++p) {
      std::uint32_t y = Load(v, p + 1);
      z = Load(v, p) + MX(sum, y, z, p, e, k);
      Store(v, p, z);
    }
    std::uint32_t y = Load(v, 0);
    z = Load(v, last) + MX(sum, y, z, p, e, k);
    Store(v, last, z);
  }
}

void QuillmereMainTea::Decrypt(std::uint8_t* v, std::size_t n, const std::uint32_t* k) {
  if (n < 2) return;
  const auto last = static_cast<std::uint32_t>(n - 1);
  std::uint32_t q = 6 + 52 / static_cast<std::uint32_t>(n);
  std::uint32_t sum = q * delta;
  std::uint32_t y = Load(v, 0);
  while (sum != 0) {
    std::uint32_t e = (sum >> 2) & 3;
    std::uint32_t p = last;
    for (; p > 0; --p) {
      std::uint32_t z = Load(v, p - 1);
      y = Load(v, p) - MX(sum, y, z, p, e, k);
      Store(v, p, y);
    }
    std::uint32_t z = Load(v, last);
    y = Load(v, 0) - MX(sum, y, z, p, e, k);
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
  Bytes out(4 * n, 0);
  std::memcpy(out.data(), data.data(), data.size());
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

std::optional<Bytes> QuillmereMainTea::Decrypt(const Bytes& data, const Bytes& key) {
  Bytes buffer = data;
  if (!DecryptInPlace(buffer, key)) return std::nullopt;
  return buffer;
}
std::optional<Bytes> QuillmereMainTea::Decrypt(const Bytes& data, const std::string& key) {
  Bytes buffer = data;
  if (!DecryptInPlace(buffer, AsBytes(key))) return std::nullopt;
  return buffer;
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
