/*
 * Plays each haptic type as a single pulse on the system vibrator. Initialize fetches the vibrator
 * and keeps it; Play runs that set-up on demand, builds a Java effect from the pulse and hands it
 * over.
 */
#include "engine/haptics_android.h"

#include "engine/java_bridge.h"
#include "engine/log.h"

namespace engine {

namespace {

struct Pulse {
  // The widths matter: the bridge looks methods up by argument type, so this goes out as a Java
  // long and the amplitude as an int.
  std::int64_t milliseconds;
  std::int32_t amplitude;  // 1 to 255
};

// Short pulses for the feedback kinds, longer and stronger ones for the heavier impacts.
Pulse PulseFor(HapticTypes type) {
  switch (type) {
    case HapticTypes::Selection:
      return {8, 60};
    case HapticTypes::Success:
      return {30, 120};
    case HapticTypes::Warning:
      return {40, 170};
    case HapticTypes::Failure:
      return {50, 220};
    case HapticTypes::LightImpact:
      return {15, 80};
    case HapticTypes::MediumImpact:
      return {25, 150};
    case HapticTypes::HeavyImpact:
      return {35, 255};
  }
  // Reached only by a value outside the enum, which gets the light impact's pulse.
  return {15, 80};
}

}  // namespace

AndroidHaptics::AndroidHaptics(AndroidHapticNames names) : names_(std::move(names)) {}
AndroidHaptics::~AndroidHaptics() = default;

void AndroidHaptics::Initialize() {
  if (set_up_) return;
  // Set before the attempt, so a failed set-up is not tried again and warns once.
  set_up_ = true;
  try {
    JavaClass activity_class(names_.playerActivityClass);
    auto activity = activity_class.GetStatic(names_.currentActivity);
    if (!activity) throw JavaError("no current activity");
    vibrator_ =
        activity->CallObject(names_.getSystemService, "java/lang/Object", {names_.vibrator});
    if (!vibrator_) throw JavaError("no vibrator service");
  } catch (const JavaError& error) {
    vibrator_.reset();
    Log::Warning(std::string("haptics unavailable: ") + error.what());
  }
}

void AndroidHaptics::Play(HapticTypes type) {
  Initialize();
  if (!vibrator_) return;
  try {
    Pulse pulse = PulseFor(type);
    JavaClass effect_class(names_.vibrationEffectClass);
    auto effect = effect_class.CallStaticObject(names_.createOneShot, names_.vibrationEffectClass,
                                                {pulse.milliseconds, pulse.amplitude});
    // The declared class is passed along because it is part of the signature that is looked up.
    vibrator_->CallVoid(names_.vibrate, {JavaObjectArg{effect, names_.vibrationEffectClass}});
  } catch (const JavaError& error) {
    Log::Warning(std::string("haptic refused: ") + error.what());
  }
}

}  // namespace engine
