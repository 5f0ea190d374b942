#include "engine/player.h"

#include <algorithm>
#include <stdexcept>

#include "engine/clock.h"
#include "engine/file_backend.h"
#include "engine/player_prefs.h"
#include "engine/receive_rate_limit.h"
#include "engine/resources.h"

namespace engine {

namespace detail {
void DestroyNowForPlayer(const std::shared_ptr<Object>& object);
}

namespace {
Player* current_player = nullptr;
}

const char* ToString(RuntimePlatform platform) {
  switch (platform) {
    case RuntimePlatform::LinuxPlayer:
      return "desktop";
    case RuntimePlatform::Android:
      return "android";
    case RuntimePlatform::IPhonePlayer:
      return "ios";
  }
  return "desktop";
}

Player::Player(PlayerSettings settings) : settings_(std::move(settings)) {
  if (current_player != nullptr) throw std::logic_error("a player is already running");
  if (!settings_.clock) settings_.clock = std::make_shared<SteadyClock>();
  if (!settings_.files) settings_.files = DefaultFileBackendRef();
  // Unbounded until the game sets a bound, which then reaches transfers already running.
  if (!settings_.receiveRateLimit)
    settings_.receiveRateLimit = std::make_shared<ReceiveRateLimit>();
  if (settings_.streamingAssetsPath.empty() && !settings_.packagePath.empty()) {
    settings_.streamingAssetsPath = settings_.packagePath / "streaming";
  }
  time_ = settings_.clock->Now();
  SetReadingFileBackend(settings_.files);
  current_player = this;
}

Player::~Player() {
  dispatcher_.Shutdown();
  coroutines_.clear();
  auto roots = roots_;
  for (const auto& root : roots) detail::DestroyNowForPlayer(root);
  roots_.clear();
  pumps_.clear();
  SetReadingFileBackend(nullptr);
  current_player = nullptr;
}

Player& Player::Current() {
  if (current_player == nullptr) throw std::logic_error("no player is running");
  return *current_player;
}

bool Player::HasCurrent() {
  return current_player != nullptr;
}

PrefsStore& Player::prefs() {
  if (!prefs_) prefs_ = settings_.prefs;
  if (!prefs_) prefs_ = PrefsStore::OpenFile(settings_.persistentDataPath / "prefs.sqlite");
  return *prefs_;
}

void Player::Tick() {
  ++frame_;
  double now = settings_.clock->Now();
  // Readings of 2.0 and then 2.5 give a delta of 0.5; time_ must still hold the previous reading
  // here.
  delta_time_ = now - time_;
  time_ = now;
  RunStarts();
  RunUpdates();
  RunCoroutines();
  dispatcher_.RunPending();
  RunPumps();
  RunDestroys();
}

int Player::Run(int maxFrames) {
  int frames = 0;
  // A quit requested during a frame lets that frame finish and be counted; one requested
  // beforehand makes this return 0.
  while (!quit_requested_ && frames < maxFrames) {
    Tick();
    ++frames;
  }
  return frames;
}

void Player::LoadScene(const std::string& /*name*/) {
  auto roots = roots_;
  for (const auto& root : roots) {
    if (!root->survivesSceneChange()) detail::DestroyNowForPlayer(root);
  }
}

int Player::AddFramePump(std::function<void()> pump) {
  int id = next_pump_id_++;
  pumps_.push_back(Pump{id, std::move(pump)});
  return id;
}

void Player::RemoveFramePump(int id) {
  for (auto& pump : pumps_) {
    // Erasing here would shift entries under RunPumps, which walks by index.
    if (pump.id == id) pump.run = nullptr;  // erased after the current pass
  }
}

void Player::AddRoot(const std::shared_ptr<GameObject>& object) {
  if (std::find(roots_.begin(), roots_.end(), object) == roots_.end()) roots_.push_back(object);
}

void Player::RemoveRoot(const GameObject* object) {
  std::erase_if(roots_, [&](const auto& root) { return root.get() == object; });
}

// Held weakly: a component released before the next start pass is dropped without a Start.
void Player::ScheduleStart(const std::shared_ptr<Component>& component) {
  pending_starts_.push_back(component);
}

void Player::ScheduleDestroy(const std::shared_ptr<Object>& object) {
  pending_destroys_.push_back(object);
}

void Player::AddCoroutine(const std::shared_ptr<Coroutine>& coroutine, const Component* owner) {
  coroutines_.push_back(Running{coroutine, owner});
}

void Player::StopCoroutines(const Component* owner) {
  for (auto& running : coroutines_) {
    if (running.owner == owner && running.coroutine) running.coroutine->MarkDestroyed();
  }
}

void Player::RunStarts() {
  // A component scheduled by another's Start lands in the emptied list and waits for the next
  // frame.
  auto starting = std::move(pending_starts_);
  pending_starts_.clear();
  for (const auto& weak : starting) {
    auto component = weak.lock();
    if (!component || component->IsDestroyed() || component->started_) continue;
    component->started_ = true;
    component->Start();
  }
}

namespace {
// Depth first, a parent's components before its children's; a destroyed object hides its whole
// subtree.
void CollectComponents(const std::shared_ptr<GameObject>& object,
                       std::vector<std::shared_ptr<Component>>& out) {
  if (object->IsDestroyed()) return;
  for (const auto& component : object->components()) out.push_back(component);
  const Transform& transform = object->transform();
  for (int i = 0; i < transform.childCount(); ++i) {
    if (auto child = transform.GetChild(i)) CollectComponents(child.shared(), out);
  }
}
}  // namespace

// Works on a snapshot whose shared pointers keep the components alive. The check before each
// Update skips those destroyed by an earlier one in the same pass.
void Player::RunUpdates() {
  std::vector<std::shared_ptr<Component>> components;
  auto roots = roots_;
  for (const auto& root : roots) CollectComponents(root, components);
  for (const auto& component : components) {
    if (!component->IsDestroyed() && component->started_) component->Update();
  }
}

void Player::RunCoroutines() {
  // Tasks started while stepping are appended and wait for a later frame.
  std::size_t count = coroutines_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // Step may append to coroutines_ and reallocate it, so the pointer is copied and the entry
    // indexed afresh afterwards.
    auto coroutine = coroutines_[i].coroutine;
    if (coroutine && !coroutine->Step(frame_)) coroutines_[i].coroutine.reset();
  }
  std::erase_if(coroutines_, [](const Running& running) {
    return !running.coroutine || running.coroutine->IsDone();
  });
}

void Player::RunPumps() {
  std::size_t count = pumps_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // The copy keeps the function alive if the pump removes itself or adds another while running.
    auto run = pumps_[i].run;
    if (run) run();
  }
  std::erase_if(pumps_, [](const Pump& pump) { return !pump.run; });
}

void Player::RunDestroys() {
  // Destroying an object may schedule more; the loop handles those in the same frame.
  while (!pending_destroys_.empty()) {
    auto destroys = std::move(pending_destroys_);
    pending_destroys_.clear();
    for (const auto& object : destroys) detail::DestroyNowForPlayer(object);
  }
}

RuntimePlatform Application::platform() {
  return Player::Current().settings().platform;
}
std::filesystem::path Application::persistentDataPath() {
  return Player::Current().settings().persistentDataPath;
}
std::filesystem::path Application::streamingAssetsPath() {
  return Player::Current().settings().streamingAssetsPath;
}
std::filesystem::path Application::packagePath() {
  return Player::Current().settings().packagePath;
}
void Application::Quit() {
  Player::Current().Quit();
}

double Time::time() {
  return Player::Current().time();
}
double Time::deltaTime() {
  return Player::Current().deltaTime();
}
int Time::frameCount() {
  return Player::Current().frameCount();
}

}  // namespace engine
