/*
 * Spawn takes the oldest object queued under the key, or else copies the template of that name
 * under the pool's own object; DisSpawn destroys objects instead of queueing them.
 */
#include "services/single_pool.h"

engine::Handle<engine::GameObject> SinglePool::Spawn(const std::string& key) {
  // Adds an empty queue to poolMap when the key is new.
  Queue& queue = poolMap[key];
  if (!queue.empty()) {
    engine::Handle<engine::GameObject> stored = queue.front();
    queue.pop_front();
    return stored;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    const auto& item = items[i];
    // Reached only if no earlier slot matched, so a bad slot behind the match goes unnoticed.
    if (!item) {
      throw EmptyPoolSlotError("pool template slot " + std::to_string(i) +
                               " is empty or destroyed");
    }
    if (item->name() != key) continue;
    engine::Handle<engine::GameObject> copy = engine::Instantiate(item, gameObject());
    copy->name(key);
    return copy;
  }
  return {};
}

void SinglePool::DisSpawn(const engine::Handle<engine::GameObject>& obj) {
  engine::Destroy(obj);
}
