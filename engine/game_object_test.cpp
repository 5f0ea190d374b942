/*
 * Exercises scene objects through a live Player: notification order, deferred and immediate
 * destruction, scene changes and copying. Each test makes its Player first, because Create
 * registers new objects with the current one.
 */
#include "engine/game_object.h"

#include <gtest/gtest.h>

#include "engine/player.h"

namespace {

// Writes each notification into a list owned by the test, so the order across frames can be
// compared in one step.
struct Recorder : engine::Component {
  explicit Recorder(std::vector<std::string>* events) : events(events) {}
  std::vector<std::string>* events;
  void Awake() override { events->push_back("awake"); }
  void Start() override { events->push_back("start"); }
  void Update() override { events->push_back("update"); }
  void OnDestroy() override { events->push_back("destroy"); }
};

// Overrides Clone, since a component that keeps the default answer of nullptr is left out by
// Instantiate.
struct Counter : engine::Component {
  int value = 0;
  std::shared_ptr<engine::Component> Clone() const override {
    auto copy = std::make_shared<Counter>();
    copy->value = value;
    return copy;
  }
};

TEST(GameObject, NotificationsComeInEngineOrder) {
  engine::Player player({});
  std::vector<std::string> events;
  auto object = engine::GameObject::Create("thing");
  object->AddComponent<Recorder>(&events);
  EXPECT_EQ(events, (std::vector<std::string>{"awake"}));
  player.Tick();
  player.Tick();
  // Two ticks give one start and two updates: the first tick sends both, the second only an
  // update.
  EXPECT_EQ(events, (std::vector<std::string>{"awake", "start", "update", "update"}));
  engine::Destroy(object);
  EXPECT_TRUE(object);  // destruction waits for the end of the frame
  player.Tick();
  // Only the last event is compared, so the test does not fix whether an update still comes in the
  // frame that destroys the object.
  EXPECT_EQ(events.back(), "destroy");
  EXPECT_TRUE(object == nullptr);
  EXPECT_FALSE(engine::GameObject::Find("thing"));
}

TEST(GameObject, DestroyedObjectsAndTheirChildrenCompareEqualToNothing) {
  engine::Player player({});
  auto parent = engine::GameObject::Create("parent");
  auto child = engine::GameObject::Create("child");
  child->transform().SetParent(parent);
  auto component = child->AddComponent<Counter>();
  EXPECT_EQ(engine::GameObject::Find("child"), child);
  // Only the parent is named; the child and then its component must go through the recursion.
  engine::DestroyImmediate(parent);
  EXPECT_TRUE(parent == nullptr);
  EXPECT_TRUE(child == nullptr);
  EXPECT_TRUE(component == nullptr);
  // get() answers null for a destroyed component, just as comparing the handle does.
  EXPECT_EQ(component.get(), nullptr);
  EXPECT_TRUE(child.shared() != nullptr);  // the memory is still held; only the handle says gone
}

TEST(GameObject, SceneChangeKeepsOnlyMarkedObjects) {
  engine::Player player({});
  auto kept = engine::GameObject::Create("kept");
  auto kept_child = engine::GameObject::Create("kept child");
  kept_child->transform().SetParent(kept);
  auto dropped = engine::GameObject::Create("dropped");
  // The flag is set on the parent alone, so the child can survive only through its parent.
  engine::DontDestroyOnLoad(kept);
  player.LoadScene("next");
  EXPECT_TRUE(kept);
  EXPECT_TRUE(kept_child);
  EXPECT_FALSE(dropped);
}

TEST(GameObject, InstantiateCopiesTransformAndComponentsUnderAParent) {
  engine::Player player({});
  auto original = engine::GameObject::Create("template");
  original->transform().localPosition = {1, 2, 3};
  original->transform().localScale = {2, 2, 2};
  // A value other than the default 0, so a clone that lost its state would show.
  original->AddComponent<Counter>()->value = 41;
  auto holder = engine::GameObject::Create("holder");
  auto copy = engine::Instantiate(original, holder);
  ASSERT_TRUE(copy);
  EXPECT_FALSE(copy == original);
  EXPECT_EQ(copy->transform().parent(), holder);
  EXPECT_EQ(copy->transform().localPosition, (engine::Vector3{1, 2, 3}));
  EXPECT_EQ(copy->transform().localScale, (engine::Vector3{2, 2, 2}));
  auto counter = copy->GetComponent<Counter>();
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->value, 41);
  // Changing the copy must leave the original at 41, which shows that the two share no component.
  counter->value = 1;
  EXPECT_EQ(original->GetComponent<Counter>()->value, 41);
}

}  // namespace
