// AbDependLists: every bundle's full dependency list, built once from a catalogue's parent
// names, and the walk that collects the bundles to open before one bundle.
//
// A bundle's list holds its transitive dependencies in depth-first pre-order, each name once: a
// parent not yet in the list is appended and then followed into its own parents. A parent that
// the catalogue does not list stays in the list but is not followed; a cycle stops at names
// already in the list, so a bundle reached again through a cycle is in its own list. Only
// bundles with at least one parent have a list.
//
// Names are kept once: a bundle's name is viewed where its owner keeps it, a parent name the
// catalogue does not list is copied once; lists hold indices, so the memory of a list is 4 bytes
// per entry however many lists a name appears in. Building and collecting take time linear in
// the lists' sizes (a visit stamp per name stands in for a set beside each list). Main thread
// only; string views handed out stay valid until the next Build or Clear.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hotfix/name_index.h"

namespace QuillmereMain::AceHotFix::internal {

class AbDependLists {
 public:
  struct Node {
    std::string_view name;                    // must outlive the lists
    const std::vector<std::string>* parents;  // read during Build only
  };
  // Builds the lists of `nodes`, the catalogue's entries in registry order (codes, then each
  // group's). Names must be unique among them. Replaces what was built before. The lists of
  // different bundles are built on up to `threads` threads (0: as many as pay), with the same
  // result whatever the count.
  void Build(const std::vector<Node>& nodes, unsigned threads = 1);
  // The same for nodes that `names` numbers already, in node order (the registry's own index),
  // which saves numbering them again, and copying them: the lists look names up in `names`, which
  // must stay alive and unchanged until the next Build or Clear. Throws std::invalid_argument
  // when the counts differ.
  void Build(const std::vector<Node>& nodes, const NameIndex& names, unsigned threads = 1);
  void Clear();

  bool HasList(std::string_view abName) const;
  // The list of `abName` as names (empty when it has none); for logs and tests.
  std::vector<std::string> ListOf(std::string_view abName) const;
  std::size_t listCount() const { return list_count_; }
  std::size_t totalLength() const { return list_ids_.size(); }

  // Appends to `dependsList`, in order, every bundle to open before `abName`: each name d of its
  // list that differs from `abName` and is not yet collected, followed at once by what d's own
  // list adds. `dependsList` must start empty; it never holds `abName`.
  void Collect(std::string_view abName, std::vector<std::string_view>& dependsList);

 private:
  // Catalogue names are numbered by listed(), the others after them by unlisted_.
  const NameIndex& listed() const { return given_ != nullptr ? *given_ : index_; }
  std::uint32_t Find(std::string_view name) const;
  std::string_view NameOf(std::uint32_t id) const;
  bool Visit(std::uint32_t id);
  void NextStamp();
  std::uint32_t InternParent(std::string_view name);
  // The lists of `nodes` once listed() numbers them as `ids` says.
  void BuildLists(const std::vector<Node>& nodes, const std::vector<std::uint32_t>& ids,
                  unsigned threads);

  NameIndex index_;                      // the catalogue's names, unless given_
  const NameIndex* given_ = nullptr;     // the caller's index of the catalogue's names
  std::size_t listed_count_ = 0;         // listed().size() when the lists were built
  NameIndex unlisted_;                   // parents the catalogue does not list
  std::deque<std::string> owned_names_;  // their names
  // Per name: where its parents lie in parent_ids_ (catalogue bundles only).
  std::vector<std::uint32_t> parent_begin_;
  std::vector<std::uint32_t> parent_end_;
  std::vector<std::uint32_t> parent_ids_;
  // Per name: where its list lies in list_ids_ (begin == end: no list).
  std::vector<std::uint32_t> list_begin_;
  std::vector<std::uint32_t> list_end_;
  std::vector<std::uint32_t> list_ids_;
  std::size_t list_count_ = 0;
  std::vector<std::uint32_t> stamps_;
  std::uint32_t stamp_ = 0;
  // A range of parent_ids_ or list_ids_ still to walk.
  struct Frame {
    std::uint32_t next;
    std::uint32_t end;
  };
  std::vector<Frame> stack_;
};

}  // namespace QuillmereMain::AceHotFix::internal
