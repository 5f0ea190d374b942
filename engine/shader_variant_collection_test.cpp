/*
 * Loads a collection through a real bundle and checks both the line parsing and that a repeated
 * warm-up counts once.
 */
#include "engine/shader_variant_collection.h"

#include <gtest/gtest.h>

#include "engine/asset_bundle.h"
#include "engine/bundle_builder.h"
#include "engine/player.h"
#include "testsupport/temp_dir.h"

namespace engine {
namespace {

TEST(ShaderVariantCollection, LoadsFromABundleAndWarmsUpOnce) {
  qmtest::TempDir dir;
  Player player(PlayerSettings{.persistentDataPath = dir.path()});
  BundleBuilder builder;
  // The '\r' is dropped and the empty second line gives no variant, so two names remain.
  std::string text = "Standard/FORWARD\r\n\nUI/Default\n";
  builder.Add("shadervariants", ShaderVariantCollection::kAssetType,
              std::vector<std::uint8_t>(text.begin(), text.end()));
  auto bundle = AssetBundle::LoadFromMemory(builder.Build());
  ASSERT_TRUE(bundle);
  auto collection = bundle->LoadAsset<ShaderVariantCollection>("shadervariants");
  ASSERT_TRUE(collection);
  EXPECT_EQ(collection->variants(), (std::vector<std::string>{"Standard/FORWARD", "UI/Default"}));
  EXPECT_FALSE(collection->isWarmedUp());
  collection->WarmUp();
  collection->WarmUp();
  EXPECT_TRUE(collection->isWarmedUp());
  // The second WarmUp returned early, so this is 2 and not 4. The total spans the process, so
  // another warm-up run before this test would raise it.
  EXPECT_EQ(ShaderVariantCollection::CompiledVariantCount(), 2);
}

}  // namespace
}  // namespace engine
