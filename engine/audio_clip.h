// AudioClip: a named piece of sound as an asset. The player layer plays no sound; a clip carries
// what callers read back (its name and length) so that playback can be followed.
//
// Bundles hold clips as RIFF/WAVE files under the asset type "AudioClip"; the clip's length
// comes from the file's format and data chunks (the samples themselves are not kept).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "engine/object.h"

namespace engine {

class AudioClip : public Object {
 public:
  static constexpr const char* kAssetType = "AudioClip";

  explicit AudioClip(std::string name, float lengthSeconds = 0)
      : Object(std::move(name)), length_(lengthSeconds) {}
  float length() const { return length_; }

 private:
  float length_;
};

// The play length in seconds of a RIFF/WAVE file (data bytes over the format's byte rate).
// Throws std::invalid_argument for bytes that are not such a file, or lack a format or a data
// chunk, or whose format has a byte rate of 0.
float WaveLengthSeconds(std::span<const std::uint8_t> bytes);

}  // namespace engine
