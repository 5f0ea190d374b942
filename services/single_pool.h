// SinglePool: hands out scene objects by key, taking the oldest object the game stored in the
// key's queue, or else copying the template whose name is the key as a child of the pool's own
// object. The pool never puts objects back into a queue; only the game fills them. Main thread
// only.
#pragma once

#include <deque>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/game_object.h"

// A template slot that is empty or destroyed, met before the matching template.
class EmptyPoolSlotError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SinglePool : public engine::Component {
 public:
  using Queue = std::deque<engine::Handle<engine::GameObject>>;

  // For the game's own use; the pool never reads it.
  bool editorSettting = false;
  // The templates, looked up by object name.
  std::vector<engine::Handle<engine::GameObject>> items;
  // Stored objects ready for reuse, oldest first, per key.
  std::map<std::string, Queue> poolMap;

  // The oldest stored object for `key`, else a fresh copy named `key`, else nothing when no
  // template has that name. Throws EmptyPoolSlotError for an empty slot met before a match.
  engine::Handle<engine::GameObject> Spawn(const std::string& key);
  // Destroys `obj` at the end of the frame.
  void DisSpawn(const engine::Handle<engine::GameObject>& obj);
};
