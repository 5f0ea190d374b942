/*
 * Implements the label's setters, which store a value and count a redraw, and its cloning.
 */
#include "engine/ui_text.h"

namespace engine {

void UIText::text(std::string value) {
  // An unchanged text counts no redraw, and rectSize does the same; the font, size and style
  // setters count one on every call.
  if (value == text_) return;
  text_ = std::move(value);
  SetDirty();
}

void UIText::font(Handle<Font> value) {
  font_ = std::move(value);
  SetDirty();
}

void UIText::fontSize(int value) {
  font_size_ = value;
  SetDirty();
}

void UIText::fontStyle(FontStyle value) {
  font_style_ = value;
  SetDirty();
}

void UIText::rectSize(Vector2 value) {
  if (value == rect_size_) return;
  rect_size_ = value;
  SetDirty();
}

void UIText::CopyTo(UIText& copy) const {
  // Writes the fields directly and leaves redraws_ out, so a fresh clone starts with a count of 0.
  copy.text_ = text_;
  copy.font_ = font_;
  copy.font_size_ = font_size_;
  copy.font_style_ = font_style_;
  copy.rect_size_ = rect_size_;
}

std::shared_ptr<Component> UIText::Clone() const {
  auto copy = std::make_shared<UIText>();
  CopyTo(*copy);
  return copy;
}

}  // namespace engine
