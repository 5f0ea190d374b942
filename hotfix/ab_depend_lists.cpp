#include "hotfix/ab_depend_lists.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

namespace QuillmereMain::AceHotFix {

std::uint32_t AbDependLists::InternParent(std::string_view name) {
  std::uint32_t id = index_.Find(name);
  if (id != NameIndex::kNone) return id;
  return index_.Insert(owned_names_.emplace_back(name)).first;
}

void AbDependLists::NextStamp() {
  if (++stamp_ == 0) {  // wrapped: start the stamps afresh
    std::fill(stamps_.begin(), stamps_.end(), 0);
    stamp_ = 1;
  }
}

bool AbDependLists::Visit(std::uint32_t id) {
  if (stamps_[id] == stamp_) return false;
  stamps_[id] = stamp_;
  return true;
}

void AbDependLists::Clear() {
  // The vectors keep their memory for the next build, which is mostly as large.
  index_.Clear();
  owned_names_.clear();
  parent_begin_.clear();
  parent_end_.clear();
  parent_ids_.clear();
  list_begin_.clear();
  list_end_.clear();
  list_ids_.clear();
  list_count_ = 0;
  stamps_.clear();
  stamp_ = 0;
}

void AbDependLists::Build(const std::vector<Node>& entries) {
  Clear();
  std::vector<std::uint32_t> entry_ids;
  entry_ids.reserve(entries.size());
  index_.Reserve(entries.size());
  for (const Node& entry : entries) entry_ids.push_back(index_.Insert(entry.name).first);
  BuildLists(entries, entry_ids);
}

void AbDependLists::Build(const std::vector<Node>& entries, const NameIndex& names) {
  if (names.size() != entries.size()) {
    throw std::invalid_argument("dependency lists: the index numbers " +
                                std::to_string(names.size()) + " names for " +
                                std::to_string(entries.size()) + " bundles");
  }
  Clear();
  index_ = names;
  std::vector<std::uint32_t> entry_ids(entries.size());
  std::iota(entry_ids.begin(), entry_ids.end(), 0u);
  BuildLists(entries, entry_ids);
}

void AbDependLists::BuildLists(const std::vector<Node>& entries,
                               const std::vector<std::uint32_t>& entry_ids) {
  // Catalogue bundles take the first numbers; only they are followed.
  std::size_t listed = index_.size();
  parent_begin_.assign(listed, 0);
  parent_end_.assign(listed, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint32_t id = entry_ids[i];
    parent_begin_[id] = static_cast<std::uint32_t>(parent_ids_.size());
    for (const auto& parent : *entries[i].parents) parent_ids_.push_back(InternParent(parent));
    parent_end_[id] = static_cast<std::uint32_t>(parent_ids_.size());
  }
  // Parents the catalogue does not list come last; their ranges stay empty.
  std::size_t names = index_.size();
  parent_begin_.resize(names, 0);
  parent_end_.resize(names, 0);
  list_begin_.assign(names, 0);
  list_end_.assign(names, 0);
  stamps_.assign(names, 0);

  // Depth-first pre-order with an explicit stack, so deep chains cannot exhaust the call stack:
  // the range being walked stays in locals, and descending into a parent saves the rest of it.
  // The arrays are read through plain pointers, as the appends to list_ids_ would otherwise make
  // the compiler reload every member on each step.
  const std::uint32_t* begins = parent_begin_.data();
  const std::uint32_t* ends = parent_end_.data();
  const std::uint32_t* parents = parent_ids_.data();
  for (std::uint32_t top : entry_ids) {
    if (begins[top] == ends[top]) continue;
    NextStamp();
    std::uint32_t* stamps = stamps_.data();
    const std::uint32_t stamp = stamp_;
    list_begin_[top] = static_cast<std::uint32_t>(list_ids_.size());
    stack_.clear();
    stack_.push_back({begins[top], ends[top]});
    while (!stack_.empty()) {
      auto [next, end] = stack_.back();
      stack_.pop_back();
      while (next != end) {
        std::uint32_t parent = parents[next++];
        if (stamps[parent] == stamp) continue;
        stamps[parent] = stamp;
        list_ids_.push_back(parent);
        if (parent < listed && begins[parent] != ends[parent]) {
          stack_.push_back({next, end});
          next = begins[parent];
          end = ends[parent];
        }
      }
    }
    list_end_[top] = static_cast<std::uint32_t>(list_ids_.size());
    ++list_count_;
  }
}

bool AbDependLists::HasList(std::string_view abName) const {
  std::uint32_t id = Find(abName);
  return id != NameIndex::kNone && list_begin_[id] != list_end_[id];
}

std::vector<std::string> AbDependLists::ListOf(std::string_view abName) const {
  std::vector<std::string> result;
  std::uint32_t id = Find(abName);
  if (id == NameIndex::kNone) return result;
  for (std::uint32_t i = list_begin_[id]; i < list_end_[id]; ++i) {
    result.emplace_back(index_.NameOf(list_ids_[i]));
  }
  return result;
}

void AbDependLists::Collect(std::string_view abName, std::vector<std::string_view>& dependsList) {
  std::uint32_t top = Find(abName);
  if (top == NameIndex::kNone || list_begin_[top] == list_end_[top]) return;
  NextStamp();
  Visit(top);  // never collected itself
  // Each frame walks one list; a name collected from it is followed into its own list at once.
  stack_.clear();
  stack_.push_back({list_begin_[top], list_end_[top]});
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.next == frame.end) {
      stack_.pop_back();
      continue;
    }
    std::uint32_t name = list_ids_[frame.next++];
    if (!Visit(name)) continue;
    dependsList.push_back(index_.NameOf(name));
    if (list_begin_[name] != list_end_[name])
      stack_.push_back({list_begin_[name], list_end_[name]});
  }
}

}  // namespace QuillmereMain::AceHotFix
