#include "services/vibration_controller.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "engine/haptics.h"
#include "engine/java_bridge.h"
#include "engine/player.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "testsupport/java_vm.h"
#include "testsupport/temp_dir.h"

namespace {

using engine::HapticRequest;
using engine::HapticTypes;
using Kind = HapticRequest::Kind;

class VibrationControllerTest : public ::testing::Test {
 protected:
  engine::Handle<VibrationController> Make() {
    return engine::GameObject::Create("haptics")->AddComponent<VibrationController>();
  }
  // Declared before player_, whose initializer reads its path; members are destroyed in reverse,
  // so the player also goes before its data directory.
  qmtest::TempDir dir_;
  engine::Player player_{engine::PlayerSettings{.persistentDataPath = dir_.path()}};
};

// Of the four Impact calls only the middle two fall while the switch is on, so two Play requests
// must follow the single Initialize made by Awake.
TEST_F(VibrationControllerTest, ImpactAsksForOneLightImpactWhileSwitchedOn) {
  auto controller = Make();
  EXPECT_FALSE(controller->vibrate());
  controller->Impact();
  controller->vibrate(true);
  controller->Impact();
  controller->Impact();
  controller->vibrate(false);
  controller->Impact();
  EXPECT_EQ(engine::Haptics::RecordedRequests(),
            (std::vector<HapticRequest>{{Kind::Initialize},
                                        {Kind::Play, HapticTypes::LightImpact},
                                        {Kind::Play, HapticTypes::LightImpact}}));
  EXPECT_EQ(static_cast<int>(HapticTypes::LightImpact), 4);
}

TEST_F(VibrationControllerTest, NewestControllerIsTheInstanceAndDestructionReleases) {
  EXPECT_TRUE(VibrationController::instance() == nullptr);
  auto first = Make();
  auto second = Make();
  // The second Awake overwrote the static handle. Destroying the first controller must then leave
  // it alone, since OnDestroy releases the haptics but does not touch instance_.
  EXPECT_TRUE(VibrationController::instance() == second);
  engine::DestroyImmediate(first->gameObject());
  EXPECT_TRUE(VibrationController::instance() == second);
  engine::DestroyImmediate(second);
  EXPECT_TRUE(VibrationController::instance().shared() == second.shared());
  // Initialize and Release are not counted against each other: two controllers give two of each,
  // in call order.
  EXPECT_EQ(engine::Haptics::RecordedRequests(),
            (std::vector<HapticRequest>{
                {Kind::Initialize}, {Kind::Initialize}, {Kind::Release}, {Kind::Release}}));
}

}  // namespace

namespace {

TEST(VibrationControllerOnAndroid, ImpactReachesTheSystemVibratorWithTheTableNames) {
  qmtest::TempDir dir;
  qm::pack::WriteLauncherResources(qm::pack::BuildSettings::Default(), dir / "resources");
  engine::Player player(engine::PlayerSettings{.platform = engine::RuntimePlatform::Android,
                                               .packagePath = dir.path(),
                                               .persistentDataPath = dir / "data",
                                               .javaVm = qmtest::TestJavaVm()});
  auto controller = engine::GameObject::Create("haptics")->AddComponent<VibrationController>();
  controller->vibrate(true);
  controller->Impact();
  engine::JavaClass activity("com/quillmere/player/QuillmerePlayerActivity");
  auto vibrator = activity.GetStatic("VIBRATOR");
  EXPECT_EQ(vibrator->CallInt("vibrateCount"), 1);
  EXPECT_EQ(vibrator->CallString("pulses"), "15/80");
}

}  // namespace
