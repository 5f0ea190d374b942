#include "services/vibration_controller.h"

#include "engine/haptics.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "services/component_handle.h"
#include "strings/main_const.h"

// A test binary runs many starts in one process; each begins with the class's state as loaded.
engine::Handle<VibrationController> VibrationController::instance_ =
    engine::ResetWithTheProcess(engine::Handle<VibrationController>(), [] { instance_ = {}; });

engine::Handle<VibrationController> VibrationController::instance() {
  return instance_;
}

void VibrationController::Awake() {
  instance_ = qm::HandleOf(*this);
  // The names are read only where they are used: a property read before the string table has
  // loaded would keep its placeholder for the rest of the process.
  if (engine::Application::platform() == engine::RuntimePlatform::Android) {
    using QuillmereMain::MainConst;
    engine::Haptics::SetAndroidNames({
        .playerActivityClass = MainConst::playerActivityClass(),
        .currentActivity = MainConst::currentActivity(),
        .getSystemService = MainConst::getSystemService(),
        .vibrator = MainConst::vibrator(),
        .vibrate = MainConst::vibrate(),
        .createOneShot = MainConst::createOneShot(),
        .createWaveform = MainConst::createWaveform(),
        .cancel = MainConst::cancel(),
        .vibrationEffectClass = MainConst::android_os_VibrationEffect(),
    });
  }
  engine::Haptics::Initialize();
}

void VibrationController::OnDestroy() {
  engine::Haptics::Release();
}

void VibrationController::Impact() {
  if (vibrate_) engine::Haptics::Haptic(engine::HapticTypes::LightImpact);
}
