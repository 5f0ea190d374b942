#include "tools/remote_files.h"

#include <gtest/gtest.h>

#include "pack/build_settings.h"

namespace {

using qm::tools::PublishStage;

TEST(RemoteFiles, StagesAndCacheRulesFollowTheName) {
  const auto names = qm::tools::RemoteRootNames::From(qm::pack::BuildSettings::Default());
  const std::string md5 = "0123456789abcdef0123456789abcdef";
  const std::string sha = md5 + md5;
  struct Case {
    std::string name;
    PublishStage stage;
    bool immutable;
  };
  const Case cases[] = {
      {md5 + names.bundleExtension, PublishStage::Content, true},
      {md5 + "-" + "fedcba9876543210fedcba9876543210.zst", PublishStage::Content, true},
      {"res_cfg." + sha + ".txt", PublishStage::Records, true},
      {"res_patch-" + sha + ".txt", PublishStage::Records, true},
      {names.patchIndex, PublishStage::FixedNames, false},
      {"notes.txt", PublishStage::FixedNames, false},
      // Upper-case or short hexadecimal is not a digest this system writes.
      {"0123456789ABCDEF0123456789ABCDEF.ab", PublishStage::FixedNames, false},
      {"0123456789abcdef.ab", PublishStage::FixedNames, false},
      {"res_cfgx." + sha + ".txt", PublishStage::Content, true},
      {names.catalogue, PublishStage::Catalogue, false},
      {names.signature, PublishStage::Signature, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qm::tools::StageOf(c.name, names), c.stage) << c.name;
    EXPECT_EQ(qm::tools::CacheControlFor(c.name),
              c.immutable ? qm::tools::kImmutableCacheControl : qm::tools::kRevalidateCacheControl)
        << c.name;
  }
  EXPECT_EQ(qm::tools::ContentTypeFor(names.catalogue), "text/plain; charset=utf-8");
  EXPECT_EQ(qm::tools::ContentTypeFor(md5 + ".ab"), "application/octet-stream");
}

}  // namespace
