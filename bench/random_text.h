// Made-up catalogue text for the benchmarks: digests of the right shape from a seeded generator,
// so every run builds the same catalogue.
#pragma once

#include <random>
#include <string>

namespace qmbench {

// 32 lowercase hexadecimal digits, the shape of a catalogue's md5 and xxh128 fields.
inline std::string Hex32(std::mt19937_64& random) {
  static const char* digits = "0123456789abcdef";
  std::string text(32, '0');
  for (auto& c : text) c = digits[random() % 16];
  return text;
}

}  // namespace qmbench
