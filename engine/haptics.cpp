#include "engine/haptics.h"

#include "engine/haptics_android.h"
#include "engine/player.h"
#include "engine/process_state.h"

namespace engine {

namespace {

// Nothing here empties this list, so requests stay in it even after the back end is replaced.
std::vector<HapticRequest>& Recorded() {
  static std::vector<HapticRequest> requests;
  return requests;
}

class RecordingHaptics final : public HapticsBackend {
 public:
  void Initialize() override { Recorded().push_back({HapticRequest::Kind::Initialize}); }
  void Release() override { Recorded().push_back({HapticRequest::Kind::Release}); }
  void Play(HapticTypes type) override { Recorded().push_back({HapticRequest::Kind::Play, type}); }
};

AndroidHapticNames& Names() {
  static AndroidHapticNames names;
  return names;
}

std::unique_ptr<HapticsBackend>& Backend() {
  static std::unique_ptr<HapticsBackend> backend;
  return backend;
}

// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = OnProcessReset([] {
  Backend().reset();
  Names() = AndroidHapticNames();
  Recorded().clear();
});

HapticsBackend& Current() {
  auto& backend = Backend();
  if (!backend) {
    if (Application::platform() == RuntimePlatform::Android) {
      // The names are copied into the back end now; setting them later does not reach it.
      backend = std::make_unique<AndroidHaptics>(Names());
    } else {
      backend = std::make_unique<RecordingHaptics>();
    }
  }
  return *backend;
}

}  // namespace

void Haptics::SetAndroidNames(AndroidHapticNames names) {
  Names() = std::move(names);
}
void Haptics::Initialize() {
  Current().Initialize();
}
void Haptics::Release() {
  Current().Release();
}
void Haptics::Haptic(HapticTypes type) {
  Current().Play(type);
}
const std::vector<HapticRequest>& Haptics::RecordedRequests() {
  return Recorded();
}

}  // namespace engine
