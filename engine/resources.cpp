#include "engine/resources.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "engine/player.h"
#include "engine/process_state.h"
#include "engine/safe_write.h"

namespace engine {

namespace {

std::filesystem::path ResourcesDir() {
  return Player::Current().settings().packagePath / "resources";
}

// A resource name is one file name; anything that could leave the folder names nothing.
bool IsPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::shared_ptr<TextAsset> ReadAsset(const std::filesystem::path& file, const std::string& name) {
  try {
    return std::make_shared<TextAsset>(name, ReadWholeFile(file));
  } catch (const std::filesystem::filesystem_error&) {
    return nullptr;  // an unreadable resource is no resource
  }
}

}  // namespace

Handle<TextAsset> Resources::Load(const std::string& name) {
  if (!IsPlainName(name)) return {};
  auto& cache = Player::Current().resourceCache();
  for (const auto& [cached_name, asset] : cache) {
    if (cached_name == name && !asset->IsDestroyed()) return Handle<TextAsset>(asset);
  }
  std::error_code error;
  std::filesystem::path file = ResourcesDir() / name;
  // With an error code, a missing file or folder gives false instead of an exception.
  if (!std::filesystem::is_regular_file(file, error)) return {};
  auto asset = ReadAsset(file, name);
  if (!asset) return {};
  // A live entry of this name would have been returned above, so this drops a destroyed one and
  // keeps the cache at one entry per name.
  std::erase_if(cache, [&](const auto& entry) { return entry.first == name; });
  cache.emplace_back(name, asset);
  return Handle<TextAsset>(asset);
}

std::vector<Handle<TextAsset>> Resources::LoadAll() {
  std::vector<std::string> names;
  std::error_code error;
  // If the folder cannot be opened, the iterator equals the end iterator and the result is empty.
  for (const auto& entry : std::filesystem::directory_iterator(ResourcesDir(), error)) {
    if (entry.is_regular_file(error)) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  std::vector<Handle<TextAsset>> assets;
  assets.reserve(names.size());
  for (const auto& name : names) {
    // A file that vanishes or becomes unreadable after the listing is left out.
    if (auto asset = Load(name)) assets.push_back(asset);
  }
  return assets;
}

void Resources::UnloadAsset(const Handle<Object>& asset) {
  if (asset) asset->MarkDestroyed();
}

namespace {
std::atomic<int> collections{0};
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = OnProcessReset([] { collections = 0; });
}  // namespace

void GC::Collect() {
  collections.fetch_add(1);
  malloc_trim(0);  // hand freed memory back to the system, as a collection would
}

int GC::CollectionCount() {
  return collections.load();
}

}  // namespace engine
