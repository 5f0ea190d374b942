#include "testsupport/xxh3_forgery.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace qmtest {

namespace {

constexpr std::size_t kStripe = 64;
constexpr std::size_t kLanes = 8;
constexpr std::size_t kStripesPerBlock = (XXH_SECRET_DEFAULT_SIZE - kStripe) / 8;
constexpr std::size_t kBlock = kStripe * kStripesPerBlock;
// The last stripe reads the secret at this offset.
constexpr std::size_t kLastStripeSecret = XXH_SECRET_DEFAULT_SIZE - kStripe - 7;

using Lanes = std::array<std::uint64_t, kLanes>;

std::uint64_t Word(const std::uint8_t* at) {
  std::uint64_t word = 0;
  for (int i = 7; i >= 0; --i) word = (word << 8) | at[i];
  return word;
}

void PutWord(std::uint8_t* at, std::uint64_t word) {
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(word >> (8 * i));
}

const std::uint8_t* Secret(std::size_t offset) {
  return XXH3_kSecret + offset;
}

// One stripe's additions to the lanes: each word to the next lane, and the product of the
// halves of (word ^ secret word) to its own.
void AddStripe(Lanes& acc, const std::uint8_t* stripe, const std::uint8_t* secret) {
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    std::uint64_t word = Word(stripe + 8 * lane);
    std::uint64_t keyed = word ^ Word(secret + 8 * lane);
    acc[lane ^ 1] += word;
    acc[lane] += (keyed & 0xFFFFFFFFu) * (keyed >> 32);
  }
}

void Scramble(Lanes& acc) {
  const std::uint8_t* secret = Secret(XXH_SECRET_DEFAULT_SIZE - kStripe);
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    std::uint64_t value = acc[lane];
    value ^= value >> 47;
    value ^= Word(secret + 8 * lane);
    acc[lane] = value * XXH_PRIME32_1;
  }
}

// The lanes after the whole long-input loop, before they are merged into the digest, with the
// stripes at `skipA` and `skipB` left out (npos: none).
Lanes FinalLanes(std::span<const std::uint8_t> input, std::size_t skipA, std::size_t skipB) {
  Lanes acc = {XXH_PRIME32_3, XXH_PRIME64_1, XXH_PRIME64_2, XXH_PRIME64_3,
               XXH_PRIME64_4, XXH_PRIME32_2, XXH_PRIME64_5, XXH_PRIME32_1};
  const std::size_t blocks = (input.size() - 1) / kBlock;
  auto stripes = [&](std::size_t block, std::size_t count) {
    for (std::size_t n = 0; n < count; ++n) {
      std::size_t offset = block * kBlock + n * kStripe;
      if (offset == skipA || offset == skipB) continue;
      AddStripe(acc, input.data() + offset, Secret(n * 8));
    }
  };
  for (std::size_t block = 0; block < blocks; ++block) {
    stripes(block, kStripesPerBlock);
    Scramble(acc);
  }
  stripes(blocks, ((input.size() - 1) - blocks * kBlock) / kStripe);
  AddStripe(acc, input.data() + input.size() - kStripe, Secret(kLastStripeSecret));
  return acc;
}

// The secret words a stripe at `offset` is read with.
const std::uint8_t* SecretOfStripe(std::size_t offset) {
  return Secret((offset % kBlock) / kStripe * 8);
}

// Where the stripes of the last block that XXH3 reads whole begin and end.
std::size_t LastBlockStart(std::size_t size) {
  return (size - 1) / kBlock * kBlock;
}
std::size_t WholeStripesEnd(std::size_t size) {
  std::size_t start = LastBlockStart(size);
  std::size_t end = start + ((size - 1) - start) / kStripe * kStripe;
  return std::min(end, size - kStripe);
}

}  // namespace

void ForgeXxh3Stripes(std::span<const std::uint8_t> genuine, std::vector<std::uint8_t>& forged,
                      std::size_t first, std::size_t second) {
  const std::size_t size = genuine.size();
  if (forged.size() != size || size <= 240) {
    throw std::invalid_argument("the files must be of one size over 240 bytes");
  }
  for (std::size_t offset : {first, second}) {
    if (offset % kStripe != 0 || offset < LastBlockStart(size) ||
        offset + kStripe > WholeStripesEnd(size)) {
      throw std::invalid_argument("a stripe must be a whole stripe of the last block");
    }
  }
  if (first == second) throw std::invalid_argument("the two stripes must differ");
  const Lanes want = FinalLanes(genuine, std::string::npos, std::string::npos);
  const Lanes have = FinalLanes(forged, first, second);
  const std::uint8_t* lowSecret = SecretOfStripe(first);
  const std::uint8_t* highSecret = SecretOfStripe(second);
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    // Lane `lane` receives the words of lane ^ 1 in both stripes, and no product.
    const std::size_t word = lane ^ 1;
    const std::uint64_t low = Word(lowSecret + 8 * word) & 0xFFFFFFFFu;
    const std::uint64_t high = Word(highSecret + 8 * word) >> 32 << 32;
    const std::uint64_t rest = want[lane] - have[lane] - low - high;
    PutWord(forged.data() + first + 8 * word, (rest >> 32 << 32) | low);
    PutWord(forged.data() + second + 8 * word, high | (rest & 0xFFFFFFFFu));
  }
  if (XXH3_128bits(forged.data(), size).low64 != XXH3_128bits(genuine.data(), size).low64 ||
      XXH3_128bits(forged.data(), size).high64 != XXH3_128bits(genuine.data(), size).high64) {
    throw std::logic_error("the forged stripes did not give the genuine file's XXH3-128");
  }
}

bool ForgedBundleFits(std::size_t size, std::size_t attackerSize) {
  if (size <= 240 || attackerSize > size || size - attackerSize > 0xFFFF) return false;
  std::size_t start =
      std::max(LastBlockStart(size), (attackerSize + kStripe - 1) / kStripe * kStripe);
  return start + 2 * kStripe <= WholeStripesEnd(size);
}

std::vector<std::uint8_t> ForgedBundle(std::span<const std::uint8_t> genuine,
                                       std::vector<std::uint8_t> attacker) {
  // An archive without a comment ends with its 22-byte end record, whose last two bytes are the
  // comment's length.
  constexpr std::uint8_t kEndRecord[] = {'P', 'K', 5, 6};
  if (attacker.size() < 22 ||
      std::memcmp(attacker.data() + attacker.size() - 22, kEndRecord, 4) != 0 ||
      attacker[attacker.size() - 2] != 0 || attacker[attacker.size() - 1] != 0) {
    throw std::invalid_argument(
        "the attacker's archive must end with an end record and no comment");
  }
  if (!ForgedBundleFits(genuine.size(), attacker.size())) {
    throw std::invalid_argument("the genuine bundle leaves no room for the attacker's archive");
  }
  const std::size_t comment = genuine.size() - attacker.size();
  attacker[attacker.size() - 2] = static_cast<std::uint8_t>(comment & 0xFF);
  attacker[attacker.size() - 1] = static_cast<std::uint8_t>(comment >> 8);
  const std::size_t start =
      std::max(LastBlockStart(genuine.size()), (attacker.size() + kStripe - 1) / kStripe * kStripe);
  attacker.resize(genuine.size(), ' ');
  ForgeXxh3Stripes(genuine, attacker, start, start + kStripe);
  return attacker;
}

}  // namespace qmtest
