// VibrationController: the component through which the game asks for haptic feedback. It brings
// the haptics package up when created and releases it when destroyed; Impact asks for one
// light-impact haptic while `vibrate` is on. Main thread only.
#pragma once

#include "engine/game_object.h"

class VibrationController : public engine::Component {
 public:
  // The controller most recently created (it stays, also once destroyed, until the next one).
  static engine::Handle<VibrationController> instance();

  bool vibrate() const { return vibrate_; }
  void vibrate(bool value) { vibrate_ = value; }

  void Impact();

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  bool vibrate_ = false;
  static engine::Handle<VibrationController> instance_;
};
