#include "hotfix/ab_depend_lists.h"

#include <algorithm>

namespace QuillmereMain::AceHotFix {

std::uint32_t AbDependLists::Intern(std::string_view name, bool copy) {
  auto found = ids_.find(name);
  if (found != ids_.end()) return found->second;
  auto id = static_cast<std::uint32_t>(names_.size());
  if (copy) name = owned_names_.emplace_back(name);
  names_.push_back(name);
  ids_.emplace(name, id);
  parent_begin_.push_back(0);
  parent_end_.push_back(0);
  list_begin_.push_back(0);
  list_end_.push_back(0);
  stamps_.push_back(0);
  return id;
}

std::uint32_t AbDependLists::Find(std::string_view name) const {
  auto found = ids_.find(name);
  return found == ids_.end() ? kNone : found->second;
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
  *this = AbDependLists();
}

void AbDependLists::Build(const std::vector<Node>& entries) {
  Clear();
  std::vector<std::uint32_t> entry_ids;
  entry_ids.reserve(entries.size());
  names_.reserve(entries.size());
  ids_.reserve(entries.size());
  for (const Node& entry : entries) entry_ids.push_back(Intern(entry.name, false));
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint32_t id = entry_ids[i];
    parent_begin_[id] = static_cast<std::uint32_t>(parent_ids_.size());
    for (const auto& parent : *entries[i].parents) parent_ids_.push_back(Intern(parent, true));
    parent_end_[id] = static_cast<std::uint32_t>(parent_ids_.size());
  }
  // Only catalogue bundles are followed; an unknown parent's range stays empty.
  std::vector<bool> listed(names_.size(), false);
  for (std::uint32_t id : entry_ids) listed[id] = true;

  for (std::uint32_t top : entry_ids) {
    if (parent_begin_[top] == parent_end_[top]) continue;
    NextStamp();
    list_begin_[top] = static_cast<std::uint32_t>(list_ids_.size());
    // Depth-first pre-order with an explicit stack, so deep chains cannot exhaust the call stack.
    stack_.clear();
    stack_.push_back({top, parent_begin_[top]});
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == parent_end_[frame.id]) {
        stack_.pop_back();
        continue;
      }
      std::uint32_t parent = parent_ids_[frame.next++];
      if (!Visit(parent)) continue;
      list_ids_.push_back(parent);
      if (parent < listed.size() && listed[parent])
        stack_.push_back({parent, parent_begin_[parent]});
    }
    list_end_[top] = static_cast<std::uint32_t>(list_ids_.size());
    ++list_count_;
  }
}

bool AbDependLists::HasList(std::string_view abName) const {
  std::uint32_t id = Find(abName);
  return id != kNone && list_begin_[id] != list_end_[id];
}

std::vector<std::string> AbDependLists::ListOf(std::string_view abName) const {
  std::vector<std::string> result;
  std::uint32_t id = Find(abName);
  if (id == kNone) return result;
  for (std::uint32_t i = list_begin_[id]; i < list_end_[id]; ++i) {
    result.emplace_back(names_[list_ids_[i]]);
  }
  return result;
}

void AbDependLists::Collect(std::string_view abName, std::vector<std::string_view>& dependsList) {
  std::uint32_t top = Find(abName);
  if (top == kNone || list_begin_[top] == list_end_[top]) return;
  NextStamp();
  Visit(top);  // never collected itself
  // Each frame walks one list; a name collected from it is followed into its own list at once.
  stack_.clear();
  stack_.push_back({top, list_begin_[top]});
  while (!stack_.empty()) {
    Frame& frame = stack_.back();
    if (frame.next == list_end_[frame.id]) {
      stack_.pop_back();
      continue;
    }
    std::uint32_t name = list_ids_[frame.next++];
    if (!Visit(name)) continue;
    dependsList.push_back(names_[name]);
    if (list_begin_[name] != list_end_[name]) stack_.push_back({name, list_begin_[name]});
  }
}

}  // namespace QuillmereMain::AceHotFix
