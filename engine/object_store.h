// ObjectStore: the few operations a publisher needs from where a remote root is served: look an
// object up, put a local file under a key, read a small object, list the keys and remove one.
// Two back ends stand behind it: a local folder (engine/drivers/object_store_folder.cpp, here) and
// an S3 bucket (engine/object_store_s3.h, a library of its own that only the tool links), so that
// both share one publishing order.
//
// Keys are relative names ("a.ab", "sub/b.zst") below the store's root or prefix. Failures throw
// ObjectStoreError, whose `transient()` says whether the same call may succeed when repeated (a
// 5xx, a throttle, a broken connection). Every operation may be called from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace engine {

class ObjectStoreError : public std::runtime_error {
 public:
  ObjectStoreError(const std::string& message, bool transient)
      : std::runtime_error(message), transient_(transient) {}
  bool transient() const { return transient_; }

 private:
  bool transient_;
};

// What a store knows of an object without reading it.
struct StoredObject {
  std::uint64_t size = 0;
  // The SHA-256 (64 lowercase hex digits) the object was put with, when the store kept it;
  // empty when unknown.
  std::string sha256;
  // The object's MD5 (32 lowercase hex digits) when the store's entity tag is one; empty
  // otherwise (a multipart upload's tag is not).
  std::string md5;
};

struct PutOptions {
  std::string contentType;
  std::string cacheControl;
  // The file's SHA-256, 64 lowercase hex digits; stored with the object so that a later look-up
  // can tell an identical object from another of the same size.
  std::string sha256;
};

class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  // The object under `key`, or nothing when there is none.
  virtual std::optional<StoredObject> Head(const std::string& key) = 0;
  // Puts the whole file `file` under `key`; readers see the old object or the new one whole.
  virtual void Put(const std::string& key, const std::filesystem::path& file,
                   const PutOptions& options) = 0;
  // The object's bytes, or nothing when there is none; throws ObjectStoreError when it is
  // larger than `maxBytes`.
  virtual std::optional<std::vector<std::uint8_t>> Get(const std::string& key,
                                                       std::uint64_t maxBytes) = 0;
  // Every key in the store, in no particular order.
  virtual std::vector<std::string> List() = 0;
  // Removes the object; removing an absent one is no error.
  virtual void Remove(const std::string& key) = 0;
  // Where the store is, for messages ("folder /srv/hot", "s3://bucket/prefix").
  virtual std::string Describe() const = 0;
};

// A store in the local folder `root` (created when absent). Put writes a temporary file beside
// the destination, syncs it and renames it into place, so a reader or a crash never meets a half
// file; the SHA-256 of a Head is computed from the file itself.
std::unique_ptr<ObjectStore> MakeFolderStore(const std::filesystem::path& root);

}  // namespace engine
