/*
 * Numbers objects from an atomic counter and raises the destroyed flag before the hook, so
 * re-entry stops at once.
 */
#include "engine/object.h"

#include <atomic>

namespace engine {

namespace {
std::atomic<int> next_instance_id{1};
}

Object::Object(std::string name)
    : name_(std::move(name)), instance_id_(next_instance_id.fetch_add(1)) {}

Object::~Object() = default;

void Object::MarkDestroyed() {
  if (destroyed_) return;
  destroyed_ = true;
  OnMarkedDestroyed();
}

}  // namespace engine
