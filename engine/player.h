// The player: one per process at a time. It owns the scene, the frame loop, engine time, the
// main thread's dispatcher and the stored settings, and answers the Application and Time
// queries for code that has no player at hand.
//
// Player::Tick runs one frame, in this order: engine time is read from the clock; start
// notifications of new components; Update of every live component; due stepped tasks; the
// dispatcher's queue; the frame pumps (web requests, asynchronous loads); deferred destruction.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/dispatcher.h"
#include "engine/game_object.h"
#include "engine/platform.h"

namespace engine {

class PrefsStore;
class TextAsset;

class Player {
 public:
  explicit Player(PlayerSettings settings);
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // The live player; throws std::logic_error when there is none.
  static Player& Current();
  static bool HasCurrent();

  void Tick();
  // Ticks until the game asks to quit or `maxFrames` frames have run; returns the frames run.
  int Run(int maxFrames);

  const PlayerSettings& settings() const { return settings_; }
  int frameCount() const { return frame_; }
  double time() const { return time_; }
  double deltaTime() const { return delta_time_; }
  MainThreadDispatcher& dispatcher() { return dispatcher_; }
  PrefsStore& prefs();

  // Destroys every root object not marked to survive scene changes.
  void LoadScene(const std::string& name);
  void Quit() { quit_requested_ = true; }
  bool quitRequested() const { return quit_requested_; }

  // A function run once per frame by Tick (web requests, async loads); returns an id.
  int AddFramePump(std::function<void()> pump);
  void RemoveFramePump(int id);

  // Scene bookkeeping for GameObject, Component and Destroy.
  void AddRoot(const std::shared_ptr<GameObject>& object);
  void RemoveRoot(const GameObject* object);
  const std::vector<std::shared_ptr<GameObject>>& roots() const { return roots_; }
  void ScheduleStart(const std::shared_ptr<Component>& component);
  void ScheduleDestroy(const std::shared_ptr<Object>& object);
  void AddCoroutine(const std::shared_ptr<Coroutine>& coroutine, const Component* owner);
  void StopCoroutines(const Component* owner);
  // Built-in resource cache, filled by Resources.
  std::vector<std::pair<std::string, std::shared_ptr<TextAsset>>>& resourceCache() {
    return resource_cache_;
  }

 private:
  struct Running {
    std::shared_ptr<Coroutine> coroutine;
    const Component* owner;
  };
  struct Pump {
    int id;
    std::function<void()> run;
  };
  void RunStarts();
  void RunUpdates();
  void RunCoroutines();
  void RunPumps();
  void RunDestroys();

  PlayerSettings settings_;
  int frame_ = 0;
  double time_ = 0;
  double delta_time_ = 0;
  bool quit_requested_ = false;
  MainThreadDispatcher dispatcher_;
  std::shared_ptr<PrefsStore> prefs_;
  std::vector<std::shared_ptr<GameObject>> roots_;
  std::vector<std::weak_ptr<Component>> pending_starts_;
  std::vector<std::shared_ptr<Object>> pending_destroys_;
  std::vector<Running> coroutines_;
  std::vector<Pump> pumps_;
  int next_pump_id_ = 1;
  std::vector<std::pair<std::string, std::shared_ptr<TextAsset>>> resource_cache_;
};

// Engine-wide queries that forward to the current player.
class Application {
 public:
  static RuntimePlatform platform();
  static std::filesystem::path persistentDataPath();
  static std::filesystem::path streamingAssetsPath();
  static std::filesystem::path packagePath();
  static void Quit();
};

class Time {
 public:
  static double time();
  static double deltaTime();
  static int frameCount();
};

}  // namespace engine
