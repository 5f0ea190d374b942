#include "engine/object.h"

#include <atomic>

namespace engine {

Object::Object(std::string name) : name_(std::move(name)) {}

Object::~Object() = default;

void Object::MarkDestroyed() {
  if (destroyed_) return;
  destroyed_ = true;
  OnMarkedDestroyed();
}

}  // namespace engine
