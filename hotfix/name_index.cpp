#include "hotfix/name_index.h"

#include <absl/container/flat_hash_map.h>
#include <absl/hash/hash.h>

#include <algorithm>
#include <array>

#include "engine/parallel_for.h"

namespace QuillmereMain::AceHotFix::internal {

namespace {

// Fewer names than this are numbered on the calling thread: spreading them costs more than it
// saves.
constexpr std::size_t kParallelFrom = 8192;

}  // namespace

struct NameIndex::Numbers {
  // A name's map is chosen by the top bits of its hash, which the maps themselves do not use for
  // a table of fewer than 2^50 slots, so every map stays evenly filled.
  static constexpr unsigned kMapBits = 4;
  using Map = absl::flat_hash_map<std::string_view, std::uint32_t>;
  std::array<Map, std::size_t{1} << kMapBits> of;

  static std::size_t MapOf(std::string_view name) {
    return absl::Hash<std::string_view>{}(name) >> (64 - kMapBits);
  }
  Map& For(std::string_view name) { return of[MapOf(name)]; }
  const Map& For(std::string_view name) const { return of[MapOf(name)]; }
};

NameIndex::NameIndex() : numbers_(std::make_unique<Numbers>()) {}
NameIndex::~NameIndex() = default;
NameIndex::NameIndex(const NameIndex& other)
    : names_(other.names_), numbers_(std::make_unique<Numbers>(*other.numbers_)) {}
NameIndex& NameIndex::operator=(const NameIndex& other) {
  if (this != &other) {
    names_ = other.names_;
    numbers_ = std::make_unique<Numbers>(*other.numbers_);
  }
  return *this;
}
// A moved-from index is left empty and usable.
NameIndex::NameIndex(NameIndex&& other) noexcept
    : names_(std::move(other.names_)), numbers_(std::exchange(other.numbers_, nullptr)) {
  other.names_.clear();
}
NameIndex& NameIndex::operator=(NameIndex&& other) noexcept {
  if (this != &other) {
    names_ = std::move(other.names_);
    numbers_ = std::exchange(other.numbers_, nullptr);
    other.names_.clear();
  }
  return *this;
}

std::pair<std::uint32_t, bool> NameIndex::Insert(std::string_view name) {
  if (!numbers_) numbers_ = std::make_unique<Numbers>();
  auto [found, added] =
      numbers_->For(name).try_emplace(name, static_cast<std::uint32_t>(names_.size()));
  if (added) names_.push_back(name);
  return {found->second, added};
}

std::size_t NameIndex::InsertAll(std::span<const std::string_view> names, unsigned threads) {
  if (!numbers_) numbers_ = std::make_unique<Numbers>();
  if (threads == 0) threads = engine::ParallelThreads();
  // Into an index that holds names already, a new name's number is not its place in `names`.
  if (threads <= 1 || names.size() < kParallelFrom || !names_.empty()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!Insert(names[i]).second) return i;
    }
    return kNoneMet;
  }
  const std::size_t count = names.size();
  constexpr std::size_t kMaps = std::size_t{1} << Numbers::kMapBits;
  std::vector<std::uint8_t> map_of(count);
  constexpr std::size_t kPiece = 4096;
  engine::ParallelFor((count + kPiece - 1) / kPiece, threads, [&](std::size_t piece) {
    for (std::size_t i = piece * kPiece; i < std::min(count, (piece + 1) * kPiece); ++i) {
      map_of[i] = static_cast<std::uint8_t>(Numbers::MapOf(names[i]));
    }
  });
  // Each map takes its names in order; with no name met twice, a name's number is its place.
  std::array<std::size_t, kMaps> first_met;
  first_met.fill(kNoneMet);
  engine::ParallelFor(kMaps, threads, [&](std::size_t map) {
    Numbers::Map& numbers = numbers_->of[map];
    numbers.reserve(count / kMaps + count / (8 * kMaps) + 16);
    for (std::size_t i = 0; i < count; ++i) {
      if (map_of[i] != map) continue;
      if (!numbers.try_emplace(names[i], static_cast<std::uint32_t>(i)).second) {
        first_met[map] = i;
        return;
      }
    }
  });
  std::size_t met = *std::min_element(first_met.begin(), first_met.end());
  if (met == kNoneMet) {
    names_.assign(names.begin(), names.end());
    return kNoneMet;
  }
  // A name met twice is rare (it ends a registry build), so the plain path redoes the names before
  // it for exactly the state one Insert each leaves.
  Clear();
  for (std::size_t i = 0; i < met; ++i) Insert(names[i]);
  return met;
}

std::uint32_t NameIndex::Find(std::string_view name) const {
  if (!numbers_) return kNone;
  const Numbers::Map& numbers = numbers_->For(name);
  auto found = numbers.find(name);
  return found == numbers.end() ? kNone : found->second;
}

void NameIndex::Reserve(std::size_t count) {
  if (!numbers_) numbers_ = std::make_unique<Numbers>();
  names_.reserve(count);
  // The names spread evenly over the maps, give or take an eighth.
  const std::size_t maps = numbers_->of.size();
  for (auto& numbers : numbers_->of) numbers.reserve(count / maps + count / (8 * maps) + 16);
}

void NameIndex::Clear() {
  names_.clear();
  if (numbers_) {
    for (auto& numbers : numbers_->of) numbers.clear();
  }
}

}  // namespace QuillmereMain::AceHotFix::internal
