/*
 * Keeps one process-wide map from type name to factory, guarded by a mutex, and makes assets by
 * looking up the name and calling what it finds.
 */
#include "engine/bundle_asset_types.h"

#include <map>
#include <mutex>

#include "engine/resources.h"

namespace engine {

namespace {

// The text type is entered in the constructor, so it is there before any other registration or
// lookup can reach the map.
struct Registry {
  Registry() {
    factories["TextAsset"] = [](std::string name, std::vector<std::uint8_t> bytes) {
      return Handle<Object>(MakeObject<TextAsset>(std::move(name), std::move(bytes)));
    };
  }
  std::mutex mutex;
  std::map<std::string, AssetTypes::Factory> factories;
};

// Built on first use, so registrations from other files' static initialisers find it ready.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void AssetTypes::Register(const std::string& typeName, Factory factory) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  registry.factories[typeName] = std::move(factory);
}

bool AssetTypes::IsRegistered(const std::string& typeName) {
  Registry& registry = TheRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.factories.contains(typeName);
}

Handle<Object> AssetTypes::Make(const std::string& typeName, std::string name,
                                std::vector<std::uint8_t> bytes) {
  // The factory is copied out under the lock and called after its release. A factory that itself
  // used the registry would otherwise block on the mutex, which is not recursive.
  Factory factory;
  {
    Registry& registry = TheRegistry();
    std::lock_guard lock(registry.mutex);
    auto found = registry.factories.find(typeName);
    if (found == registry.factories.end()) return {};
    factory = found->second;
  }
  return factory(std::move(name), std::move(bytes));
}

}  // namespace engine
