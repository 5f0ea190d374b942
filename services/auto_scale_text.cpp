/*
 * Measures the label's text glyph by glyph and turns the sum into a layout width and a uniform
 * scale. Creation, a new text and a call of Init all end in ChangeScale, which works from the
 * reference that Init captured.
 */
#include "services/auto_scale_text.h"

#include <algorithm>

#include "crypto/text.h"

void AutoScaleText::Awake() {
  engine::UIText::Awake();
  Init();
}

void AutoScaleText::text(std::string value) {
  // The base class must store the text first, as ChangeScale reads it back through text().
  engine::UIText::text(std::move(value));
  ChangeScale();
}

void AutoScaleText::Init() {
  IsStart = true;
  auto owner = gameObject();
  OriginScale = owner ? owner->transform().localScale.x : 1.0f;
  MaxWidth = rectSize().x;
  ChangeScale();
}

void AutoScaleText::ChangeScale() {
  if (!IsStart) return;
  auto owner = gameObject();
  if (!owner) return;
  // A character the font lacks adds nothing; a surrogate pair is one character.
  float natural = 0;
  engine::Handle<engine::Font> label_font = font();
  if (label_font) {
    std::u16string units = qm::Utf8ToUtf16(text());
    for (std::size_t i = 0; i < units.size(); ++i) {
      char32_t character = units[i];
      if (character >= 0xD800 && character <= 0xDBFF && i + 1 < units.size() &&
          units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // For example, the pair D83C DFB2 gives 0x10000 + 0xF000 + 0x3B2 = 0x1F3B2.
        character = 0x10000 + ((character - 0xD800) << 10) + (units[i + 1] - 0xDC00);
        ++i;
      }
      engine::CharacterInfo info;
      label_font->GetCharacterInfo(character, info, label_font->fontSize(),
                                   engine::FontStyle::Normal);
      natural += static_cast<float>(info.maxX);
    }
  }
  // This overwrites the width that Init captured, so later calls must use MaxWidth and not the
  // rectangle.
  rectSize({natural, rectSize().y});
  // With no natural width (an empty text) the label keeps its reference scale.
  float k = OriginScale;
  if (natural > 0) {
    // With scale 2, maximum 100 and natural width 400 the ratio is 0.125 and k is 0.25, which
    // draws 100 wide.
    float ratio = (MaxWidth / natural) / OriginScale;
    k = OriginScale * std::min(ratio, 1.0f);
  }
  owner->transform().localScale = {k, k, k};
}

std::shared_ptr<engine::Component> AutoScaleText::Clone() const {
  auto copy = std::make_shared<AutoScaleText>();
  CopyTo(*copy);
  return copy;
}
