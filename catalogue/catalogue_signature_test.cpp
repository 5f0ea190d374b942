#include "catalogue/catalogue_signature.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/player.h"
#include "pack/package_build.h"
#include "testsupport/http_server.h"
#include "testsupport/package_fixture.h"

namespace {

namespace fs = std::filesystem;
using QuillmereMain::AceHotFix::CatalogueSignatureFile;
using QuillmereMain::AceHotFix::CatalogueSignatureProblem;

TEST(CatalogueSignature, PackSignsItsCatalogueAndAChangeAfterwardsDoesNotVerify) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> change;
    std::string problem;
  };
  const fs::path catalogue_name = "res_cfg.txt";
  const std::vector<Case> cases = {
      {"as packed", [](const fs::path&) {}, ""},
      {"catalogue changed without re-signing",
       [&](const fs::path& dir) {
         auto bytes = qmtest::ReadFileBytes(dir / catalogue_name);
         bytes.back() ^= 0x01;
         qmtest::WriteFileBytes(dir / catalogue_name, bytes);
       },
       "its signature does not verify"},
      {"signature missing",
       [&](const fs::path& dir) { fs::remove(CatalogueSignatureFile(dir / catalogue_name)); },
       "its signature is missing"},
      {"signature cut short",
       [&](const fs::path& dir) {
         auto file = CatalogueSignatureFile(dir / catalogue_name);
         auto bytes = qmtest::ReadFileBytes(file);
         bytes.resize(10);
         qmtest::WriteFileBytes(file, bytes);
       },
       "its signature does not verify"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.name);
    qmtest::PackageFixture fixture;
    // The player loads the package's constant strings, which name the signature file.
    fixture.WritePackage(qmtest::BaseSetSource(3));
    engine::Player player(fixture.playerSettings());
    fs::path dir = fixture.root() / "remote";
    auto built = qm::pack::BuildPackage(fixture.settings(), qmtest::BaseSetSource(3));
    qm::pack::WriteRemoteRoot(fixture.settings(), built, dir, {});
    ASSERT_TRUE(fs::exists(CatalogueSignatureFile(dir / catalogue_name)))
        << CatalogueSignatureFile(dir / catalogue_name);
    test.change(dir);
    // The reason comes first; what follows it names the detail.
    EXPECT_EQ(CatalogueSignatureProblem(dir / catalogue_name).substr(0, test.problem.size()),
              test.problem);
  }
}

}  // namespace
