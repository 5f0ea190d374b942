// Asset bundles: archives of named assets that the game opens at run time.
//
// A bundle is a container archive (engine/bundle_container.h) with one entry per asset under its
// asset name, and a manifest entry (kManifestEntry) that lists the assets in order with their
// type names: {"assets": [{"name": "...", "type": "TextAsset"}, ...]}. Asset types and their
// factories live in engine/bundle_asset_types.h; engine/bundle_builder.h writes bundles.
//
// Opening: from a file (read lazily), from bytes at once, or from bytes asynchronously (the
// archive is checked on a worker thread; the request completes at the first look at it on the
// main thread after that work has finished, or in the frame's pump when nobody looks, so a task
// awaiting it resumes in the first frame that finds the work finished). Something that is not a
// bundle gives no bundle and one engine error entry.
//
// Loading: LoadAsset(name, type) answers the asset of that name when its type matches (an
// empty type matches any), or nothing. An asset loaded twice is the same object until it is
// released (Resources::UnloadAsset) or the bundle unloads it; then the next load makes it anew.
// Unload(true) also destroys every asset loaded from the bundle; Unload(false) leaves them alive.
// An unloaded bundle's handles compare equal to nothing. Main thread only, except where noted.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/bundle_asset_types.h"
#include "engine/object.h"

namespace engine {

class BundleContainer;
class AssetBundleCreateRequest;

class AssetBundle : public Object {
 public:
  // The archive entry that holds the manifest; no asset may bear this name.
  static constexpr const char* kManifestEntry = ".bundle-manifest.json";

  struct AssetEntry {
    std::string name;
    std::string type;
  };

  static Handle<AssetBundle> LoadFromFile(const std::filesystem::path& file);
  static Handle<AssetBundle> LoadFromMemory(std::vector<std::uint8_t> bytes);
  // Starts an asynchronous open; the request's IsDone turns true once the worker has finished,
  // never within this call.
  static std::shared_ptr<AssetBundleCreateRequest> LoadFromMemoryAsync(
      std::vector<std::uint8_t> bytes);
  // How many bundles were opened from files and from memory since the process started.
  static int FileOpenCount();
  static int MemoryOpenCount();

  AssetBundle(std::string name, std::unique_ptr<BundleContainer> container,
              std::vector<AssetEntry> assets);
  ~AssetBundle() override;

  const std::vector<AssetEntry>& assets() const { return assets_; }
  bool Contains(const std::string& assetName) const;

  Handle<Object> LoadAsset(const std::string& assetName, const std::string& type = {});
  template <class T>
  Handle<T> LoadAsset(const std::string& assetName) {
    return HandleCast<T>(LoadAsset(assetName, AssetTypeName<T>()));
  }
  // Every asset of the type (empty: all), in manifest order.
  std::vector<Handle<Object>> LoadAllAssets(const std::string& type = {});
  // Hands the stored bytes of the asset named `assetName` to `piece` a piece at a time, in
  // order, without making the asset, for bytes that need not be whole in memory. False when
  // the bundle has no such asset of `type` (empty: any) or its bytes cannot be read (one engine
  // error entry, possibly after some pieces went out: keep nothing of a read that gave false).
  bool ReadAssetBytes(const std::string& assetName, const std::string& type,
                      const std::function<void(std::span<const std::uint8_t>)>& piece);

  // Closes the bundle; with `unloadAllLoadedObjects` its loaded assets are destroyed too.
  void Unload(bool unloadAllLoadedObjects);

  // Opens an archive with `open`, checks it and reads its manifest; any thread. Nothing, with
  // `error` set, when the archive does not open or is not a bundle.
  static std::unique_ptr<BundleContainer> OpenChecked(
      const std::function<std::unique_ptr<BundleContainer>()>& open,
      std::vector<AssetEntry>& assets, std::string& error);

 private:
  const AssetEntry* Find(const std::string& assetName) const;
  std::unique_ptr<BundleContainer> container_;
  std::vector<AssetEntry> assets_;
  std::map<std::string, std::size_t> index_;
  std::map<std::string, Handle<Object>> loaded_;
};

// The pending result of LoadFromMemoryAsync. Awaitable in a stepped task (co_await request).
// Main thread only: IsDone takes in the worker's result when it is there, so that whoever looks
// first (a task's poll, a component, the frame pump) sees the request done, and everyone after.
class AssetBundleCreateRequest {
 public:
  bool IsDone() const { return Complete(); }
  // The opened bundle once done; nothing when the bytes were not a bundle.
  const Handle<AssetBundle>& assetBundle() const { return bundle_; }

 private:
  friend class AssetBundle;
  struct Work;
  // Takes in the worker's result once it is ready; true once done.
  bool Complete() const;
  std::shared_ptr<Work> work_;
  mutable bool done_ = false;
  mutable Handle<AssetBundle> bundle_;
};

}  // namespace engine
