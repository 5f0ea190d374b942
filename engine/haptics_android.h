// The Android haptics back end: one-shot vibrations of the system vibrator, obtained once from
// the current player activity through the Java bridge. Java failures (no vibrator, a refused
// request) are logged as warnings and never reach the caller: haptics are a nicety.
#pragma once

#include <memory>

#include "engine/haptics.h"

namespace engine {

class JavaObject;

class AndroidHaptics final : public HapticsBackend {
 public:
  explicit AndroidHaptics(AndroidHapticNames names);
  ~AndroidHaptics() override;

  // Obtains the system vibrator on the first call.
  void Initialize() override;
  // Nothing is held that needs releasing on Android.
  void Release() override {}
  void Play(HapticTypes type) override;

 private:
  AndroidHapticNames names_;
  bool set_up_ = false;
  std::shared_ptr<JavaObject> vibrator_;
};

}  // namespace engine
