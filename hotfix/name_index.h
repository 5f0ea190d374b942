// NameIndex: numbers distinct names 0, 1, 2... in the order they are added and finds the number
// of a name, for the registry and the dependency lists, which look up every bundle name of a
// catalogue several times while building.
//
// The index views the names' text, which the caller keeps alive and unchanged while the index is
// used. The numbers live in absl::flat_hash_maps (kept out of this header), which the registry
// benchmark measures at 10 ms where a hand-written open-addressing table took 17 for the names of
// a 100,000-bundle catalogue. The names are spread over a fixed number of maps by their hash, so a
// whole catalogue's names can be numbered on several threads, one map each.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

namespace QuillmereMain::AceHotFix::internal {

class NameIndex {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  NameIndex();
  ~NameIndex();
  NameIndex(const NameIndex& other);
  NameIndex& operator=(const NameIndex& other);
  NameIndex(NameIndex&&) noexcept;
  NameIndex& operator=(NameIndex&&) noexcept;

  // The number of `name` and true when it was added now under the next number, or the number it
  // has and false.
  std::pair<std::uint32_t, bool> Insert(std::string_view name);
  // Inserts `names` in order, as one Insert each would, on up to `threads` threads (0: as many as
  // pay). Answers the place in `names` of the first name that was present already, or kNoneMet;
  // the names before it are then inserted, and it and those after it are not.
  static constexpr std::size_t kNoneMet = std::numeric_limits<std::size_t>::max();
  std::size_t InsertAll(std::span<const std::string_view> names, unsigned threads);
  // The number of `name`, or kNone.
  std::uint32_t Find(std::string_view name) const;
  std::string_view NameOf(std::uint32_t number) const { return names_[number]; }
  std::size_t size() const { return names_.size(); }
  // Makes room for `count` names without growing on the way.
  void Reserve(std::size_t count);
  // Forgets every name; the memory stays for the next names.
  void Clear();

 private:
  struct Numbers;

  std::vector<std::string_view> names_;
  std::unique_ptr<Numbers> numbers_;
};

}  // namespace QuillmereMain::AceHotFix::internal
