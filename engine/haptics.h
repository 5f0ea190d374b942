// The haptics package: initialise, release, and play one of seven haptic types.
//
// The back end is chosen at the first request from the player's platform: on Android the
// system vibrator through the Java bridge (engine/haptics_android.h), elsewhere a recorder that
// keeps every request so that callers can be observed. The Android back end takes its Java
// names from the caller, since they ship with the game's string table. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace engine {

enum class HapticTypes {
  Selection = 0,
  Success = 1,
  Warning = 2,
  Failure = 3,
  LightImpact = 4,
  MediumImpact = 5,
  HeavyImpact = 6,
};

// Java class, field and method names that the Android back end uses.
struct AndroidHapticNames {
  std::string playerActivityClass;  // holds the current activity in a static field
  std::string currentActivity;      // that field's name
  std::string getSystemService;
  std::string vibrator;  // the service name
  std::string vibrate;
  std::string createOneShot;
  std::string createWaveform;
  std::string cancel;
  std::string vibrationEffectClass;
};

class HapticsBackend {
 public:
  virtual ~HapticsBackend() = default;
  virtual void Initialize() = 0;
  virtual void Release() = 0;
  virtual void Play(HapticTypes type) = 0;
};

// One request as the recording back end keeps it.
struct HapticRequest {
  enum class Kind { Initialize, Release, Play } kind;
  HapticTypes type = HapticTypes::Selection;  // for Play
  friend bool operator==(const HapticRequest&, const HapticRequest&) = default;
};

class Haptics {
 public:
  // The names the Android back end will use; set before the first request.
  static void SetAndroidNames(AndroidHapticNames names);
  static void Initialize();
  static void Release();
  static void Haptic(HapticTypes type);

  // Requests kept by the recording back end (empty while another back end serves).
  static const std::vector<HapticRequest>& RecordedRequests();
};

}  // namespace engine
