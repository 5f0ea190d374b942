#include "hotfix/name_index.h"

#include <absl/container/flat_hash_map.h>

namespace QuillmereMain::AceHotFix {

struct NameIndex::Numbers {
  absl::flat_hash_map<std::string_view, std::uint32_t> of;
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
  auto [found, added] = numbers_->of.try_emplace(name, static_cast<std::uint32_t>(names_.size()));
  if (added) names_.push_back(name);
  return {found->second, added};
}

std::uint32_t NameIndex::Find(std::string_view name) const {
  if (!numbers_) return kNone;
  auto found = numbers_->of.find(name);
  return found == numbers_->of.end() ? kNone : found->second;
}

void NameIndex::Reserve(std::size_t count) {
  if (!numbers_) numbers_ = std::make_unique<Numbers>();
  names_.reserve(count);
  numbers_->of.reserve(count);
}

void NameIndex::Clear() {
  names_.clear();
  if (numbers_) numbers_->of.clear();
}

}  // namespace QuillmereMain::AceHotFix
