#include "hotfix/ab_depend_lists.h"

#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <string>

#include "engine/parallel_for.h"

namespace QuillmereMain::AceHotFix::internal {

std::uint32_t AbDependLists::Find(std::string_view name) const {
  // A given index that has changed size since the build no longer numbers these lists; it finds
  // nothing rather than a number past them.
  if (listed().size() != listed_count_) return NameIndex::kNone;
  std::uint32_t id = listed().Find(name);
  if (id != NameIndex::kNone) return id;
  id = unlisted_.Find(name);
  return id == NameIndex::kNone ? id : static_cast<std::uint32_t>(listed_count_ + id);
}

std::string_view AbDependLists::NameOf(std::uint32_t id) const {
  return id < listed_count_ ? listed().NameOf(id) : unlisted_.NameOf(id - listed_count_);
}

std::uint32_t AbDependLists::InternParent(std::string_view name) {
  std::uint32_t id = unlisted_.Find(name);
  if (id == NameIndex::kNone) id = unlisted_.Insert(owned_names_.emplace_back(name)).first;
  return static_cast<std::uint32_t>(listed_count_ + id);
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
  given_ = nullptr;
  listed_count_ = 0;
  unlisted_.Clear();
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

void AbDependLists::Build(const std::vector<Node>& entries, unsigned threads) {
  Clear();
  std::vector<std::uint32_t> entry_ids;
  entry_ids.reserve(entries.size());
  index_.Reserve(entries.size());
  for (const Node& entry : entries) entry_ids.push_back(index_.Insert(entry.name).first);
  BuildLists(entries, entry_ids, threads);
}

void AbDependLists::Build(const std::vector<Node>& entries, const NameIndex& names,
                          unsigned threads) {
  if (names.size() != entries.size()) {
    throw std::invalid_argument("dependency lists: the index numbers " +
                                std::to_string(names.size()) + " names for " +
                                std::to_string(entries.size()) + " bundles");
  }
  Clear();
  given_ = &names;
  std::vector<std::uint32_t> entry_ids(entries.size());
  std::iota(entry_ids.begin(), entry_ids.end(), 0u);
  BuildLists(entries, entry_ids, threads);
}

void AbDependLists::BuildLists(const std::vector<Node>& entries,
                               const std::vector<std::uint32_t>& entry_ids, unsigned threads) {
  // One piece of entries per thread, each of at least a few thousand entries, as a piece needs
  // visit stamps for every name.
  constexpr std::size_t kLeastPiece = 2048;
  const std::size_t workers = threads == 0 ? engine::ParallelThreads() : threads;
  const std::size_t pieces =
      std::clamp<std::size_t>((entries.size() + kLeastPiece - 1) / kLeastPiece, 1, workers);
  auto piece_begin = [&](std::size_t piece) { return entries.size() * piece / pieces; };
  auto piece_end = [&](std::size_t piece) { return piece_begin(piece + 1); };

  // Catalogue bundles take the first numbers; only they are followed. Each entry's parents lie
  // in parent_ids_ in entry order.
  const NameIndex& catalogue = listed();
  const std::size_t listed = listed_count_ = catalogue.size();
  parent_begin_.assign(listed, 0);
  parent_end_.assign(listed, 0);
  std::vector<std::uint32_t> offsets(entries.size() + 1, 0);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    offsets[i + 1] = offsets[i] + static_cast<std::uint32_t>(entries[i].parents->size());
    parent_begin_[entry_ids[i]] = offsets[i];
    parent_end_[entry_ids[i]] = offsets[i + 1];
  }
  parent_ids_.resize(offsets.back());
  // Parents the catalogue lists are looked up on several threads; the others are numbered after
  // them, in order of first appearance.
  engine::ParallelFor(pieces, threads, [&](std::size_t piece) {
    for (std::size_t i = piece_begin(piece); i < piece_end(piece); ++i) {
      std::uint32_t at = offsets[i];
      for (const auto& parent : *entries[i].parents) parent_ids_[at++] = catalogue.Find(parent);
    }
  });
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint32_t at = offsets[i];
    for (const auto& parent : *entries[i].parents) {
      if (parent_ids_[at] == NameIndex::kNone) parent_ids_[at] = InternParent(parent);
      ++at;
    }
  }
  // Parents the catalogue does not list come last; their ranges stay empty.
  std::size_t names = listed + unlisted_.size();
  parent_begin_.resize(names, 0);
  parent_end_.resize(names, 0);
  list_begin_.assign(names, 0);
  list_end_.assign(names, 0);
  stamps_.assign(names, 0);
  stamp_ = 0;

  // Each piece builds the lists of its entries apart, with its own visit stamps, and the pieces'
  // lists are joined in entry order, as one pass would have written them.
  struct PieceLists {
    std::vector<std::uint32_t> ids;
    std::size_t count = 0;
  };
  std::vector<PieceLists> built(pieces);
  const std::uint32_t* begins = parent_begin_.data();
  const std::uint32_t* ends = parent_end_.data();
  const std::uint32_t* parents = parent_ids_.data();
  engine::ParallelFor(pieces, threads, [&](std::size_t piece) {
    // Depth-first pre-order with an explicit stack, so deep chains cannot exhaust the call
    // stack: the range being walked stays in locals, and descending into a parent saves the
    // rest of it.
    std::vector<std::uint32_t> stamps(names, 0);
    std::uint32_t stamp = 0;
    std::vector<Frame> stack;
    std::vector<std::uint32_t>& ids = built[piece].ids;
    for (std::size_t i = piece_begin(piece); i < piece_end(piece); ++i) {
      std::uint32_t top = entry_ids[i];
      if (begins[top] == ends[top]) continue;
      ++stamp;
      // Relative to the piece until the pieces are joined.
      list_begin_[top] = static_cast<std::uint32_t>(ids.size());
      stack.clear();
      stack.push_back({begins[top], ends[top]});
      while (!stack.empty()) {
        auto [next, end] = stack.back();
        stack.pop_back();
        while (next != end) {
          std::uint32_t parent = parents[next++];
          if (stamps[parent] == stamp) continue;
          stamps[parent] = stamp;
          ids.push_back(parent);
          if (parent < listed && begins[parent] != ends[parent]) {
            stack.push_back({next, end});
            next = begins[parent];
            end = ends[parent];
          }
        }
      }
      list_end_[top] = static_cast<std::uint32_t>(ids.size());
      ++built[piece].count;
    }
  });
  std::size_t total = 0;
  for (const auto& piece : built) total += piece.ids.size();
  list_ids_.reserve(total);
  for (std::size_t piece = 0; piece < pieces; ++piece) {
    auto base = static_cast<std::uint32_t>(list_ids_.size());
    for (std::size_t i = piece_begin(piece); i < piece_end(piece); ++i) {
      std::uint32_t top = entry_ids[i];
      if (begins[top] == ends[top]) continue;
      list_begin_[top] += base;
      list_end_[top] += base;
    }
    list_ids_.insert(list_ids_.end(), built[piece].ids.begin(), built[piece].ids.end());
    list_count_ += built[piece].count;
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
    result.emplace_back(NameOf(list_ids_[i]));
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
    dependsList.push_back(NameOf(name));
    if (list_begin_[name] != list_end_[name])
      stack_.push_back({list_begin_[name], list_end_[name]});
  }
}

}  // namespace QuillmereMain::AceHotFix::internal
