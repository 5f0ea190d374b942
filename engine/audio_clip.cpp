/*
 * Walks the chunks of a RIFF/WAVE buffer to work out its play time, and registers a factory that
 * turns such buffers into clip objects. The registration runs during static initialisation. When
 * called, the factory keeps just the computed length and lets the bytes go, and a buffer the
 * parser refuses leaves the factory as an exception.
 */
#include "engine/audio_clip.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "engine/bundle_asset_types.h"

namespace engine {

namespace {

// Builds the value low byte first whatever the host's byte order. Nothing is checked here: the
// caller must know that four bytes exist from `at`.
std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8 |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16 |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

bool HasTag(std::span<const std::uint8_t> bytes, std::size_t at, const char* tag) {
  return std::memcmp(bytes.data() + at, tag, 4) == 0;
}

const AssetTypeRegistration kAudioClipType{
    AudioClip::kAssetType, [](std::string name, std::vector<std::uint8_t> bytes) {
      float length = WaveLengthSeconds(bytes);
      return Handle<Object>(MakeObject<AudioClip>(std::move(name), length));
    }};

}  // namespace

float WaveLengthSeconds(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12 || !HasTag(bytes, 0, "RIFF") || !HasTag(bytes, 8, "WAVE")) {
    throw std::invalid_argument("not a RIFF/WAVE file");
  }
  std::uint32_t byte_rate = 0;
  bool have_format = false;
  // Chunks follow one another, each padded to an even size.
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = ReadU32(bytes, at + 4);
    std::size_t body = at + 8;
    if (HasTag(bytes, at, "fmt ")) {
      if (size < 16 || body + 16 > bytes.size()) {
        throw std::invalid_argument("WAVE format chunk is too short");
      }
      byte_rate = ReadU32(bytes, body + 8);
      have_format = true;
    } else if (HasTag(bytes, at, "data")) {
      if (!have_format) throw std::invalid_argument("WAVE data chunk comes before its format");
      if (byte_rate == 0) throw std::invalid_argument("WAVE format has a byte rate of 0");
      // A file cut short plays the samples it has.
      std::size_t present = std::min<std::size_t>(size, bytes.size() - body);
      return static_cast<float>(static_cast<double>(present) / byte_rate);
    }
    // The size field leaves out the pad byte: a 3-byte body at 44 puts the next chunk at 48.
    at = body + size + (size % 2);
  }
  throw std::invalid_argument("WAVE file has no data chunk");
}

}  // namespace engine
