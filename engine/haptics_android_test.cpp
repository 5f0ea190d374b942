#include "engine/haptics_android.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/java_bridge.h"
#include "engine/player.h"
#include "testsupport/java_vm.h"
#include "testsupport/log_capture.h"
#include "testsupport/temp_dir.h"

namespace {

void* Vm() {
  return qmtest::TestJavaVm();
}

engine::AndroidHapticNames Names() {
  return {.playerActivityClass = "com/quillmere/player/QuillmerePlayerActivity",
          .currentActivity = "currentActivity",
          .getSystemService = "getSystemService",
          .vibrator = "vibrator",
          .vibrate = "vibrate",
          .createOneShot = "createOneShot",
          .createWaveform = "createWaveform",
          .cancel = "cancel",
          .vibrationEffectClass = "android/os/VibrationEffect"};
}

class AndroidHapticsTest : public ::testing::Test {
 protected:
  std::shared_ptr<engine::JavaObject> Vibrator() {
    engine::JavaClass activity("com/quillmere/player/QuillmerePlayerActivity");
    return activity.GetStatic("VIBRATOR");
  }
  // Declared before the player, whose settings read its path; members are built in this order and
  // destroyed in reverse.
  qmtest::TempDir dir_;
  // The Android platform makes the first haptic request choose the vibrator back end rather than
  // the recorder.
  engine::Player player_{engine::PlayerSettings{.platform = engine::RuntimePlatform::Android,
                                                .persistentDataPath = dir_.path(),
                                                .javaVm = Vm()}};
};

TEST_F(AndroidHapticsTest, LightImpactsBecomeOneShotVibrations) {
  engine::Haptics::SetAndroidNames(Names());
  engine::Haptics::Initialize();
  engine::Haptics::Haptic(engine::HapticTypes::LightImpact);
  engine::Haptics::Haptic(engine::HapticTypes::HeavyImpact);
  engine::Haptics::Release();
  auto vibrator = Vibrator();
  EXPECT_EQ(vibrator->CallInt("vibrateCount"), 2);
  // Each pair is milliseconds and amplitude: 15/80 for the light impact, then 35/255 for the heavy
  // one.
  EXPECT_EQ(vibrator->CallString("pulses"), "15/80,35/255");
  EXPECT_TRUE(engine::Haptics::RecordedRequests().empty());
}

TEST_F(AndroidHapticsTest, JavaFailuresAreWarningsNotErrors) {
  qmtest::LogCapture log;
  auto names = Names();
  names.vibrator = "no-such-service";
  engine::AndroidHaptics haptics(names);
  haptics.Initialize();
  // Adds no second warning: set-up has already failed, so Play finds no vibrator and returns.
  haptics.Play(engine::HapticTypes::Selection);
  names = Names();
  names.createOneShot = "noSuchMethod";
  engine::AndroidHaptics refused(names);
  refused.Play(engine::HapticTypes::Success);  // sets itself up on first use
  // One warning comes from the missing service and one from the missing method, which fails before
  // vibrate is called.
  EXPECT_EQ(log.count(engine::LogType::Warning), 2);
  EXPECT_EQ(Vibrator()->CallInt("vibrateCount"), 0);
}

}  // namespace
