// NameIndex: numbers distinct names 0, 1, 2... in the order they are added and finds the number
// of a name, for the registry and the dependency lists, which look up every bundle name of a
// catalogue several times while building.
//
// The index views the names' text, which the caller keeps alive and unchanged while the index is
// used. It is an open-addressing table of numbers with part of each name's hash beside them, so a
// lookup mostly reads one slot and compares text only when the hashes agree; no entry allocates.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace QuillmereMain::AceHotFix {

class NameIndex {
 public:
  static constexpr std::uint32_t kNone = UINT32_MAX;

  // The number of `name` and true when it was added now under the next number, or the number it
  // has and false.
  std::pair<std::uint32_t, bool> Insert(std::string_view name);
  // The number of `name`, or kNone.
  std::uint32_t Find(std::string_view name) const;
  std::string_view NameOf(std::uint32_t number) const { return names_[number]; }
  std::size_t size() const { return names_.size(); }
  // Makes room for `count` names without growing on the way.
  void Reserve(std::size_t count);
  // Forgets every name; the memory stays for the next names.
  void Clear();

 private:
  struct Slot {
    std::uint32_t hash = 0;
    std::uint32_t number = kNone;  // kNone: the slot is free
  };
  static std::uint64_t Hash(std::string_view name);
  // The slot holding `name`, or the free slot where it belongs.
  std::size_t SlotOf(std::string_view name, std::uint32_t hash) const;
  void Rehash(std::size_t slotCount);

  std::vector<std::string_view> names_;
  std::vector<Slot> slots_;  // a power of two in size, never more than half full
};

}  // namespace QuillmereMain::AceHotFix
