// AutoScaleText: a label with a fixed maximum width. Each time its text is set it sizes its
// layout rectangle to the text's natural width (the sum of the glyphs' right edges at the font's
// default size) and scales its object uniformly so that the drawn width stays within the
// rectangle width captured by Init, never above the scale captured then. Init runs at creation;
// until then text changes do not rescale. Main thread only.
#pragma once

#include <string>

#include "engine/ui_text.h"

class AutoScaleText : public engine::UIText {
 public:
  using engine::UIText::text;
  void text(std::string value) override;

  // Takes the object's current x scale and rectangle width as the reference, then rescales.
  void Init();

  std::shared_ptr<engine::Component> Clone() const override;

 protected:
  void Awake() override;

 private:
  void ChangeScale();

  float OriginScale = 0;
  float MaxWidth = 0;
  bool IsStart = false;
};
