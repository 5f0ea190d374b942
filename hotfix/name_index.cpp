#include "hotfix/name_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace QuillmereMain::AceHotFix {

namespace {

// splitmix64's finisher: every input bit reaches every output bit.
std::uint64_t Mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  x ^= x >> 31;
  return x;
}

}  // namespace

std::uint64_t NameIndex::Hash(std::string_view name) {
  // Eight bytes a step with one multiply each, then the full finisher; bundle names are a few
  // dozen bytes that differ mostly in their last ones.
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ name.size();
  const char* next = name.data();
  std::size_t left = name.size();
  for (; left >= 8; next += 8, left -= 8) {
    std::uint64_t word;
    std::memcpy(&word, next, 8);
    hash = std::rotl((hash ^ word) * 0xff51afd7ed558ccdull, 29);
  }
  if (left > 0) {
    std::uint64_t word = 0;
    std::memcpy(&word, next, left);
    hash = std::rotl((hash ^ word) * 0xff51afd7ed558ccdull, 29);
  }
  return Mix(hash);
}

std::size_t NameIndex::SlotOf(std::string_view name, std::uint32_t hash) const {
  std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = slots_[at];
    if (slot.number == kNone) return at;
    if (slot.hash == hash && names_[slot.number] == name) return at;
  }
}

std::pair<std::uint32_t, bool> NameIndex::Insert(std::string_view name) {
  if (2 * (names_.size() + 1) > slots_.size()) Rehash(std::max<std::size_t>(16, 2 * slots_.size()));
  auto hash = static_cast<std::uint32_t>(Hash(name));
  Slot& slot = slots_[SlotOf(name, hash)];
  if (slot.number != kNone) return {slot.number, false};
  slot = {hash, static_cast<std::uint32_t>(names_.size())};
  names_.push_back(name);
  return {slot.number, true};
}

std::uint32_t NameIndex::Find(std::string_view name) const {
  if (slots_.empty()) return kNone;
  return slots_[SlotOf(name, static_cast<std::uint32_t>(Hash(name)))].number;
}

void NameIndex::Reserve(std::size_t count) {
  names_.reserve(count);
  std::size_t wanted = std::bit_ceil(std::max<std::size_t>(16, 2 * count));
  if (wanted > slots_.size()) Rehash(wanted);
}

void NameIndex::Clear() {
  names_.clear();
  std::fill(slots_.begin(), slots_.end(), Slot{});
}

void NameIndex::Rehash(std::size_t slotCount) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(slotCount, Slot{});
  std::size_t mask = slotCount - 1;
  for (const Slot& slot : old) {
    if (slot.number == kNone) continue;
    std::size_t at = slot.hash & mask;
    while (slots_[at].number != kNone) at = (at + 1) & mask;
    slots_[at] = slot;
  }
}

}  // namespace QuillmereMain::AceHotFix
