/*
 * Checks the label's rectangle and scale against widths measured directly from a real font. Make
 * sets the starting scale and width before attaching the label, because attaching it captures them
 * as the reference. The cases then set texts, call Init again or change the object's scale, and
 * look at what the next rescale makes of it.
 */
#include "services/auto_scale_text.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "engine/player.h"
#include "testsupport/temp_dir.h"

namespace {

using engine::Vector3;

// Reads the font from its system path, so the tests depend on that file being installed.
engine::Handle<engine::Font> DejaVu() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", std::ios::binary);
  std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
  return engine::MakeObject<engine::Font>("DejaVuSans", std::move(bytes), 24);
}

class AutoScaleTextTest : public ::testing::Test {
 protected:
  // The sum of the glyphs' right edges, measured straight from the font.
  float Natural(const std::u32string& text) {
    // Whole-number glyph edges are added in text order as the label does it, so the widths can be
    // compared for exact equality.
    float sum = 0;
    for (char32_t c : text) {
      engine::CharacterInfo info;
      font_->GetCharacterInfo(c, info);
      sum += static_cast<float>(info.maxX);
    }
    return sum;
  }
  // A label whose scale and rectangle width are set before the component is created.
  engine::Handle<AutoScaleText> Make(float scale, float width) {
    auto object = engine::GameObject::Create("label");
    object->transform().localScale = {scale, scale, scale};
    auto label = std::make_shared<AutoScaleText>();
    label->font(font_);
    label->rectSize({width, 40});
    // Attaching runs Awake and with it Init, so the scale and width have to be in place by now.
    object->Attach(label);
    return engine::Handle<AutoScaleText>(label);
  }
  Vector3 Scale(const engine::Handle<AutoScaleText>& label) {
    return label->gameObject()->transform().localScale;
  }

  // The members are built in this order, so the player exists before the font is made; they are
  // destroyed in reverse, which keeps the directory until last.
  qmtest::TempDir dir_;
  engine::Player player_{engine::PlayerSettings{.persistentDataPath = dir_.path()}};
  engine::Handle<engine::Font> font_ = DejaVu();
};

TEST_F(AutoScaleTextTest, ShrinksToTheMaximumWidthNeverAboveTheOriginalScale) {
  const std::string wide = "Wide label text";
  const std::string narrow = "ok";
  const float wide_width = Natural(U"Wide label text");
  const float narrow_width = Natural(U"ok");
  ASSERT_GT(narrow_width, 0);
  struct Case {
    float scale;
    float maxWidth;
    std::string text;
    float width;
    float expected;
  };
  // In the third case the ratio is 4 / 2 = 2, capped at 1, so the scale stays 2. In the fourth it
  // is 0.5 / 2 = 0.25, and 2 * 0.25 gives 0.5. The last has no natural width and keeps its scale
  // of 1.
  for (const Case& c : {Case{1, wide_width / 2, wide, wide_width, 0.5f},
                        Case{1, wide_width * 2, wide, wide_width, 1},
                        Case{2, narrow_width * 4, narrow, narrow_width, 2},
                        Case{2, wide_width / 2, wide, wide_width, 0.5f}, Case{1, 200, "", 0, 1}}) {
    auto label = Make(c.scale, c.maxWidth);
    label->text(c.text);
    EXPECT_EQ(label->rectSize().x, c.width) << c.text;
    EXPECT_EQ(label->rectSize().y, 40);
    EXPECT_FLOAT_EQ(Scale(label).x, c.expected) << c.text;
    EXPECT_EQ(Scale(label).y, Scale(label).x);
    EXPECT_EQ(Scale(label).z, Scale(label).x);
    // The small factor leaves room for float rounding where the text fills the maximum width
    // exactly.
    EXPECT_LE(label->rectSize().x * Scale(label).x, c.maxWidth * 1.0001f);
  }
}

TEST_F(AutoScaleTextTest, InitTakesTheCurrentStateAsTheNewReference) {
  const float width = Natural(U"Wide label text");
  auto label = Make(1, width / 2);
  label->text("Wide label text");
  ASSERT_FLOAT_EQ(Scale(label).x, 0.5f);
  // The first rescale left the rectangle at the full natural width, so Init now captures that as
  // the maximum together with scale 0.5. The ratio becomes 1 / 0.5 = 2 and is capped at 1.
  label->Init();
  // Now the reference is scale 0.5 and the full width: the same text keeps scale 0.5.
  EXPECT_FLOAT_EQ(Scale(label).x, 0.5f);
  // A text with plenty of room still cannot bring back scale 1, because the new reference scale is
  // the upper limit.
  label->text("ok");
  EXPECT_FLOAT_EQ(Scale(label).x, 0.5f);
}

TEST_F(AutoScaleTextTest, RescalesOnEverySetAndNotBeforeInit) {
  auto object = engine::GameObject::Create("plain");
  auto label = std::make_shared<AutoScaleText>();
  // Before the component is created it is inert.
  label->font(font_);
  label->rectSize({10, 40});
  // The text is stored, but ChangeScale returns before it touches the rectangle, which keeps its
  // width of 10.
  label->text("Wide label text");
  EXPECT_EQ(label->rectSize().x, 10);

  auto live = Make(1, Natural(U"ok"));
  live->text("ok");
  // A scale set from outside does not become the reference: the next text is scaled from the 1
  // captured at creation, not from 3.
  live->gameObject()->transform().localScale = {3, 3, 3};
  live->text("ok");  // the same text still rescales
  EXPECT_FLOAT_EQ(Scale(live).x, 1);
  // A character the font lacks adds nothing.
  live->text("ok\U0001F3B2");
  EXPECT_EQ(live->rectSize().x, Natural(U"ok"));
}

TEST_F(AutoScaleTextTest, ScriptsReadTheStoredText) {
  auto label = Make(1, 100);
  label->text("Grüße");
  EXPECT_EQ(label->text(), "Grüße");
  // Setting an equal text rescales again but must not count as another redraw.
  int redraws = label->redrawCount();
  label->text("Grüße");
  EXPECT_EQ(label->redrawCount(), redraws);
}

}  // namespace
