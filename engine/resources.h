// Built-in resources and text assets. The package's resources/ folder holds the built-in
// resources: each file is one text asset whose name is the file name.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/object.h"

namespace engine {

// A text asset: a name and its bytes (any bytes; text() reads them as UTF-8).
class TextAsset : public Object {
 public:
  TextAsset(std::string name, std::vector<std::uint8_t> bytes)
      : Object(std::move(name)), bytes_(std::move(bytes)) {}
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  // Moves the bytes out and leaves the asset empty, for a caller whose handle is the only one
  // and who releases the asset next, so that large bytes are not copied.
  std::vector<std::uint8_t> TakeBytes() { return std::exchange(bytes_, {}); }
  std::string text() const { return std::string(bytes_.begin(), bytes_.end()); }

 private:
  std::vector<std::uint8_t> bytes_;
};

class Resources {
 public:
  // The built-in text asset of this name, or nothing.
  static Handle<TextAsset> Load(const std::string& name);
  // Every built-in text asset, ordered by name (byte-wise ascending), so that a search over
  // them is the same on every start.
  static std::vector<Handle<TextAsset>> LoadAll();
  // Releases an asset loaded from resources or a bundle: handles to it compare equal to nothing.
  static void UnloadAsset(const Handle<Object>& asset);
};

// Forces a full garbage collection; the player counts the calls so callers can be observed.
class GC {
 public:
  static void Collect();
  static int CollectionCount();
};

}  // namespace engine
