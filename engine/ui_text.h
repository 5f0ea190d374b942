// UIText: the UI text component, a label that draws its text with a font inside its layout
// rectangle. The rectangle's size is the size set on the rectangle itself. Nothing is drawn on
// screen; each change that would redraw the label counts a redraw, so redraws can be observed.
// Main thread only.
#pragma once

#include <string>

#include "engine/font.h"
#include "engine/game_object.h"
#include "engine/math.h"

namespace engine {

class UIText : public Component {
 public:
  virtual const std::string& text() const { return text_; }
  virtual void text(std::string value);

  Handle<Font> font() const { return font_; }
  void font(Handle<Font> value);
  // 0: the font's default size.
  int fontSize() const { return font_size_; }
  void fontSize(int value);
  FontStyle fontStyle() const { return font_style_; }
  void fontStyle(FontStyle value);

  // The layout rectangle's width and height.
  Vector2 rectSize() const { return rect_size_; }
  void rectSize(Vector2 value);

  int redrawCount() const { return redraws_; }

  std::shared_ptr<Component> Clone() const override;

 protected:
  // Copies this label's state into a copy made by a derived Clone.
  void CopyTo(UIText& copy) const;
  void SetDirty() { ++redraws_; }

 private:
  std::string text_;
  Handle<Font> font_;
  int font_size_ = 0;
  FontStyle font_style_ = FontStyle::Normal;
  Vector2 rect_size_{100, 30};
  int redraws_ = 0;
};

}  // namespace engine
