/*
 * Runs SinglePool inside an engine player, with a holder object carrying the pool and two
 * templates, gem before coin, in its item list. The tests call Spawn and then look at the returned
 * handle, the key's queue and the holder's children. Destruction is deferred to the end of a
 * frame, so the test that needs it ticks the player.
 */
#include "services/single_pool.h"

#include <gtest/gtest.h>

#include "engine/audio_source.h"
#include "engine/player.h"
#include "testsupport/temp_dir.h"

namespace {

using engine::GameObject;
using engine::Handle;

class SinglePoolTest : public ::testing::Test {
 protected:
  // Gives the coin template a distinctive transform and audio volume, so a copy that lost one of
  // them would show.
  SinglePoolTest() {
    coin_->transform().localPosition = {1, 2, 3};
    coin_->transform().localRotation = {0, 0.6f, 0, 0.8f};
    coin_->transform().localScale = {2, 2, 2};
    coin_->AddComponent<engine::AudioSource>()->volume(0.4f);
    pool_->items = {gem_, coin_};
  }
  qmtest::TempDir dir_;
  // Members are built in declaration order, so the directory exists before the player takes its
  // path, and it outlives the player.
  engine::Player player_{engine::PlayerSettings{.persistentDataPath = dir_.path()}};
  Handle<GameObject> holder_ = GameObject::Create("pool");
  Handle<SinglePool> pool_ = holder_->AddComponent<SinglePool>();
  Handle<GameObject> gem_ = GameObject::Create("gem");
  Handle<GameObject> coin_ = GameObject::Create("coin");
};

TEST_F(SinglePoolTest, CopiesTheTemplateUnderThePool) {
  auto first = pool_->Spawn("coin");
  auto second = pool_->Spawn("coin");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_FALSE(first == second);
  EXPECT_FALSE(first == coin_);
  for (const auto& copy : {first, second}) {
    EXPECT_EQ(copy->name(), "coin");
    EXPECT_TRUE(copy->transform().parent() == holder_);
    EXPECT_EQ(copy->transform().localPosition, (engine::Vector3{1, 2, 3}));
    EXPECT_EQ(copy->transform().localRotation, (engine::Quaternion{0, 0.6f, 0, 0.8f}));
    EXPECT_EQ(copy->transform().localScale, (engine::Vector3{2, 2, 2}));
    ASSERT_TRUE(copy->GetComponent<engine::AudioSource>());
    EXPECT_EQ(copy->GetComponent<engine::AudioSource>()->volume(), 0.4f);
  }
  EXPECT_EQ(holder_->transform().childCount(), 2);
  // Spawning creates the key's queue but puts nothing in it; at() would throw if the entry were
  // missing.
  EXPECT_TRUE(pool_->poolMap.at("coin").empty());
}

TEST_F(SinglePoolTest, StoredObjectsComeFirstOldestFirst) {
  auto a = GameObject::Create("a");
  auto b = GameObject::Create("b");
  pool_->poolMap["coin"] = {a, b};
  EXPECT_TRUE(pool_->Spawn("coin") == a);
  EXPECT_TRUE(pool_->Spawn("coin") == b);
  auto fresh = pool_->Spawn("coin");
  EXPECT_FALSE(fresh == a || fresh == b);
  EXPECT_EQ(fresh->name(), "coin");
  // Stored objects come back unchanged.
  EXPECT_EQ(a->name(), "a");
  // Being handed out does not attach a stored object to the holder.
  EXPECT_TRUE(a->transform().parent() == nullptr);
}

TEST_F(SinglePoolTest, UnknownKeysEmptySlotsAndDestroyedCopies) {
  EXPECT_TRUE(pool_->Spawn("Coin") == nullptr);  // names compare case-sensitively
  // A failed lookup still leaves an empty queue behind for its key.
  EXPECT_TRUE(pool_->poolMap.contains("Coin"));
  auto copy = pool_->Spawn("coin");
  pool_->DisSpawn(copy);
  EXPECT_TRUE(copy);  // destruction waits for the end of the frame
  player_.Tick();
  EXPECT_TRUE(copy == nullptr);
  auto next = pool_->Spawn("coin");
  ASSERT_TRUE(next);
  EXPECT_FALSE(next == copy);

  // The list becomes gem, empty, coin, so a search for coin reaches the hole before its match.
  pool_->items.insert(pool_->items.begin() + 1, nullptr);
  EXPECT_TRUE(pool_->Spawn("gem"));  // the empty slot comes after the match
  EXPECT_THROW(pool_->Spawn("coin"), EmptyPoolSlotError);
  pool_->DisSpawn(nullptr);
}

}  // namespace
