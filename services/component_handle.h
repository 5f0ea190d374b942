// The handle of a component from inside it, for components that publish themselves.
#pragma once

#include "engine/game_object.h"

namespace qm {

// The handle that `component`'s scene object holds for it, or nothing when it has no object.
template <class T>
engine::Handle<T> HandleOf(const T& component) {
  auto owner = component.gameObject();
  if (!owner) return {};
  for (const auto& held : owner->components()) {
    if (held.get() == &component) return engine::Handle<T>(std::static_pointer_cast<T>(held));
  }
  return {};
}

}  // namespace qm
