// XXTEA decryption and the Base64 decoder on arbitrary bytes: nothing or bytes, never a fault.
#include <cstdint>
#include <cstring>

#include "crypto/base64.h"
#include "crypto/xxtea.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  // The input supplies its own key, its first 7 bytes or fewer; the minimum keeps the iterator
  // within a short or empty input.
  std::vector<std::uint8_t> key(bytes.begin(),
                                bytes.begin() + static_cast<long>(std::min<std::size_t>(size, 7)));
  auto plain = QuillmereMainTea::Decrypt(bytes, key);
  if (plain && plain->size() > size + 3) __builtin_trap();
  std::vector<std::uint8_t> buffer = bytes;
  QuillmereMainTea::DecryptInPlace(buffer, key);
  try {
    auto decoded = qm::Base64Decode(std::string_view(reinterpret_cast<const char*>(data), size));
    // Re-encoding restores the length only if the decoder refuses white space and missing padding:
    // accepting aGk would give aGk= and trap.
    if (qm::Base64Encode(decoded).size() != size) __builtin_trap();
  } catch (const qm::FormatError&) {
  }
  return 0;
}
