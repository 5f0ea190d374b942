#include "engine/asset_bundle.h"

#include <future>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "engine/bundle_container.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "engine/thread_pool.h"

namespace engine {

namespace {

std::atomic<int> file_opens{0};
std::atomic<int> memory_opens{0};
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = OnProcessReset([] {
  file_opens = 0;
  memory_opens = 0;
});

bool ParseManifest(const std::vector<std::uint8_t>& bytes,
                   std::vector<AssetBundle::AssetEntry>& assets, std::string& error) {
  // The last argument turns parse exceptions off: malformed text comes back as a discarded value
  // and is reported through `error`.
  auto json = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object() || !json.contains("assets") ||
      !json["assets"].is_array()) {
    error = "the bundle manifest is not a JSON object with an \"assets\" array";
    return false;
  }
  for (const auto& item : json["assets"]) {
    if (!item.is_object() || !item.contains("name") || !item["name"].is_string() ||
        !item.contains("type") || !item["type"].is_string()) {
      error = "a bundle manifest entry lacks a name or a type";
      return false;
    }
    // When a later entry is bad, the entries before it are already in `assets`; callers drop the
    // list whenever they get no container.
    assets.push_back({item["name"].get<std::string>(), item["type"].get<std::string>()});
  }
  return true;
}

}  // namespace

std::unique_ptr<BundleContainer> AssetBundle::OpenChecked(
    const std::function<std::unique_ptr<BundleContainer>()>& open, std::vector<AssetEntry>& assets,
    std::string& error) {
  std::unique_ptr<BundleContainer> container;
  try {
    container = open();
    auto manifest = container->Read(kManifestEntry);
    if (!manifest) {
      error = "the archive has no bundle manifest";
      return nullptr;
    }
    if (!ParseManifest(*manifest, assets, error)) return nullptr;
  } catch (const std::exception& failure) {
    error = failure.what();
    return nullptr;
  }
  return container;
}

Handle<AssetBundle> AssetBundle::LoadFromFile(const std::filesystem::path& file) {
  file_opens.fetch_add(1);
  std::string error;
  std::vector<AssetEntry> assets;
  auto container = OpenChecked([&file] { return BundleContainer::OpenFile(file); }, assets, error);
  if (!container) {
    Log::Error("Unable to open asset bundle " + file.string() + ": " + error);
    return {};
  }
  // The bundle is named after the file without its directory: mods/ui.ab becomes ui.ab.
  return MakeObject<AssetBundle>(file.filename().string(), std::move(container), std::move(assets));
}

Handle<AssetBundle> AssetBundle::LoadFromMemory(std::vector<std::uint8_t> bytes) {
  memory_opens.fetch_add(1);
  std::string error;
  std::vector<AssetEntry> assets;
  auto container =
      OpenChecked([&bytes] { return BundleContainer::OpenBytes(std::move(bytes)); }, assets, error);
  if (!container) {
    Log::Error("Unable to open asset bundle from memory: " + error);
    return {};
  }
  return MakeObject<AssetBundle>(std::string{}, std::move(container), std::move(assets));
}

struct AssetBundleCreateRequest::Work {
  struct Result {
    std::unique_ptr<BundleContainer> container;
    std::vector<AssetBundle::AssetEntry> assets;
    std::string error;
  };
  // A future from std::async waits for its worker when it is destroyed, so releasing an unfinished
  // request for the last time blocks until the archive check ends.
  std::future<Result> result;
  int pump = 0;
};

std::shared_ptr<AssetBundleCreateRequest> AssetBundle::LoadFromMemoryAsync(
    std::vector<std::uint8_t> bytes) {
  memory_opens.fetch_add(1);
  auto request = std::make_shared<AssetBundleCreateRequest>();
  request->work_ = std::make_shared<AssetBundleCreateRequest::Work>();
  auto open = std::make_shared<std::packaged_task<AssetBundleCreateRequest::Work::Result()>>(
      [bytes = std::move(bytes)]() mutable {
        AssetBundleCreateRequest::Work::Result result;
        result.container =
            OpenChecked([&bytes] { return BundleContainer::OpenBytes(std::move(bytes)); },
                        result.assets, result.error);
        return result;
      });
  request->work_->result = open->get_future();
  ThreadPool::QueueUserWorkItem([open] { (*open)(); });
  // The pump holds the request until it is done, so a caller may drop its handle meanwhile. It
  // completes a request that nobody polls; a poll completes it sooner.
  Player& player = Player::Current();
  request->work_->pump = player.AddFramePump([request] { request->Complete(); });
  return request;
}

bool AssetBundleCreateRequest::Complete() const {
  if (done_) return true;
  auto& work = *work_;
  // A wait of zero only asks and does not block. The get() below empties the future and must run
  // once, which the done_ test above ensures.
  if (work.result.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  auto result = work.result.get();
  if (result.container) {
    bundle_ = MakeObject<AssetBundle>(std::string{}, std::move(result.container),
                                      std::move(result.assets));
  } else {
    Log::Error("Unable to open asset bundle from memory: " + result.error);
  }
  done_ = true;
  // A poll may come when no player is current, and then there is no pump list to remove from.
  if (Player::HasCurrent()) Player::Current().RemoveFramePump(work.pump);
  return true;
}

int AssetBundle::FileOpenCount() {
  return file_opens.load();
}

int AssetBundle::MemoryOpenCount() {
  return memory_opens.load();
}

AssetBundle::AssetBundle(std::string name, std::unique_ptr<BundleContainer> container,
                         std::vector<AssetEntry> assets)
    : Object(std::move(name)), container_(std::move(container)), assets_(std::move(assets)) {
  // emplace keeps the first entry of a repeated name: for a, b, a the index holds a at 0 and b at
  // 1.
  for (std::size_t i = 0; i < assets_.size(); ++i) index_.emplace(assets_[i].name, i);
}

// Defined here because destroying the unique_ptr needs the complete BundleContainer, which the
// header only declares.
AssetBundle::~AssetBundle() = default;

const AssetBundle::AssetEntry* AssetBundle::Find(const std::string& assetName) const {
  auto found = index_.find(assetName);
  return found == index_.end() ? nullptr : &assets_[found->second];
}

bool AssetBundle::Contains(const std::string& assetName) const {
  // Unload leaves the index filled, so the destroyed state must be tested before the lookup.
  return !IsDestroyed() && Find(assetName) != nullptr;
}

Handle<Object> AssetBundle::LoadAsset(const std::string& assetName, const std::string& type) {
  if (IsDestroyed() || !container_) return {};
  const AssetEntry* entry = Find(assetName);
  if (entry == nullptr || (!type.empty() && entry->type != type)) return {};
  auto cached = loaded_.find(assetName);
  // The handle of a destroyed asset tests false, so a released asset falls through and is read
  // from the archive again.
  if (cached != loaded_.end() && cached->second) return cached->second;
  try {
    auto bytes = container_->Read(assetName);
    if (!bytes) return {};
    if (!AssetTypes::IsRegistered(entry->type)) {
      Log::Error("Asset " + assetName + " has the unknown type " + entry->type);
      return {};
    }
    Handle<Object> asset = AssetTypes::Make(entry->type, assetName, std::move(*bytes));
    // Assignment, not emplace: the name may still map to the dead handle of a released asset,
    // which has to be replaced.
    if (asset) loaded_[assetName] = asset;
    return asset;
  } catch (const std::exception& failure) {
    Log::Error("Unable to load asset " + assetName + ": " + failure.what());
    return {};
  }
}

bool AssetBundle::ReadAssetBytes(const std::string& assetName, const std::string& type,
                                 const std::function<void(std::span<const std::uint8_t>)>& piece) {
  if (IsDestroyed() || !container_) return false;
  const AssetEntry* entry = Find(assetName);
  if (entry == nullptr || (!type.empty() && entry->type != type)) return false;
  try {
    // Only BundleError is caught here; an exception of another kind, such as one thrown by
    // `piece`, is not turned into false.
    return container_->ReadInPieces(assetName, piece);
  } catch (const BundleError& failure) {
    Log::Error("Unable to read asset " + assetName + ": " + failure.what());
    return false;
  }
}

std::vector<Handle<Object>> AssetBundle::LoadAllAssets(const std::string& type) {
  std::vector<Handle<Object>> result;
  for (const auto& entry : assets_) {
    if (!type.empty() && entry.type != type) continue;
    // An asset that cannot be loaded is left out, so the result may be shorter than the manifest.
    if (auto asset = LoadAsset(entry.name, entry.type)) result.push_back(asset);
  }
  return result;
}

void AssetBundle::Unload(bool unloadAllLoadedObjects) {
  // Destruction has to come before the table is cleared, since the table is how the bundle finds
  // the assets it made. Handles already dead are skipped.
  if (unloadAllLoadedObjects) {
    for (auto& [name, asset] : loaded_) {
      if (asset) asset->MarkDestroyed();
    }
  }
  loaded_.clear();
  container_.reset();
  MarkDestroyed();
}

}  // namespace engine
