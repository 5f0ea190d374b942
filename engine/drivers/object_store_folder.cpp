// The folder back end of ObjectStore: files below a local directory, each put by a safe write.
#include <openssl/evp.h>

#include <array>
#include <fstream>
#include <mutex>
#include <system_error>

#include "engine/hex.h"
#include "engine/object_store.h"
#include "engine/safe_write.h"

namespace engine {

namespace fs = std::filesystem;

namespace {

std::string Sha256OfFile(const fs::path& file) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  &EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    throw ObjectStoreError("cannot start a SHA-256 digest", false);
  }
  FileReader reader(file, OpenWait::Never);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::size_t got = reader.Read(buffer); got > 0; got = reader.Read(buffer)) {
    EVP_DigestUpdate(context.get(), buffer.data(), got);
  }
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest.data(), &length);
  return HexText(std::span(digest.data(), length));
}

class FolderStore final : public ObjectStore {
 public:
  explicit FolderStore(fs::path root) : root_(std::move(root)) { fs::create_directories(root_); }

  std::optional<StoredObject> Head(const std::string& key) override {
    fs::path file = PathOf(key);
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
    try {
      return StoredObject{.size = fs::file_size(file), .sha256 = Sha256OfFile(file), .md5 = {}};
    } catch (const fs::filesystem_error& failure) {
      throw ObjectStoreError("cannot read " + file.string() + ": " + failure.what(), false);
    }
  }

  void Put(const std::string& key, const fs::path& file, const PutOptions&) override {
    fs::path destination = PathOf(key);
    try {
      fs::create_directories(destination.parent_path());
      SafeCopyFile(file, destination);
    } catch (const std::exception& failure) {
      throw ObjectStoreError("cannot write " + destination.string() + ": " + failure.what(), false);
    }
  }

  std::optional<std::vector<std::uint8_t>> Get(const std::string& key,
                                               std::uint64_t maxBytes) override {
    fs::path file = PathOf(key);
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(file, error))) return std::nullopt;
    if (fs::file_size(file, error) > maxBytes) {
      throw ObjectStoreError(
          file.string() + " is larger than " + std::to_string(maxBytes) + " bytes", false);
    }
    try {
      return ReadWholeFile(file);
    } catch (const fs::filesystem_error& failure) {
      throw ObjectStoreError("cannot read " + file.string() + ": " + failure.what(), false);
    }
  }

  std::vector<std::string> List() override {
    std::vector<std::string> keys;
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      if (IsSafeWriteTemporary(entry.path())) continue;
      keys.push_back(entry.path().lexically_relative(root_).generic_string());
    }
    return keys;
  }

  void Remove(const std::string& key) override {
    std::error_code error;
    fs::remove(PathOf(key), error);
    if (error) {
      throw ObjectStoreError("cannot remove " + PathOf(key).string() + ": " + error.message(),
                             false);
    }
  }

  std::string Describe() const override { return "folder " + root_.string(); }

 private:
  // Keys come from the publisher's own listing, yet one that would leave the folder is refused
  // rather than written outside it.
  fs::path PathOf(const std::string& key) const {
    fs::path relative = fs::path(key).lexically_normal();
    if (key.empty() || relative.is_absolute() || relative.begin()->string() == "..") {
      throw ObjectStoreError("the key \"" + key + "\" leaves the folder " + root_.string(), false);
    }
    return root_ / relative;
  }

  fs::path root_;
};

}  // namespace

std::unique_ptr<ObjectStore> MakeFolderStore(const fs::path& root) {
  return std::make_unique<FolderStore>(root);
}

}  // namespace engine
