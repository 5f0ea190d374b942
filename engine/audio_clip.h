// AudioClip: a named piece of sound as an asset. The player layer plays no sound; a clip carries
// what callers read back (its name and length) so that playback can be followed in tests.
#pragma once

#include <string>

#include "engine/object.h"

namespace engine {

class AudioClip : public Object {
 public:
  explicit AudioClip(std::string name, float lengthSeconds = 0)
      : Object(std::move(name)), length_(lengthSeconds) {}
  float length() const { return length_; }

 private:
  float length_;
};

}  // namespace engine
