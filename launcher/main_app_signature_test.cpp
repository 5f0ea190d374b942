#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "launcher/quillmere_main_app.h"
#include "pack/module_signing.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(ModuleSignature, PackSignsWhatTheLauncherAccepts) {
  auto settings = qm::pack::BuildSettings::Default();
  std::vector<std::uint8_t> module(100000);
  for (std::size_t i = 0; i < module.size(); ++i) module[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> signature = qm::pack::SignModule(settings, module);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(QuillmereMainApp::VerifyModuleSignature(module, signature));

  auto changed_module = module;
  changed_module[50000] ^= 1;
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(changed_module, signature));
  auto changed_signature = signature;
  changed_signature[10] ^= 0x80;
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(module, changed_signature));
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(module, {}));
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(
      module, std::span<const std::uint8_t>(signature).first(63)));
  EXPECT_EQ(qm::pack::ModuleSignatureAssetName(settings), settings.texts["names"]["109"]);
}

TEST(ModuleSignature, PackRefusesAKeyThatIsNotTheSettingsKey) {
  qmtest::TempDir dir;
  std::string command =
      "openssl genpkey -algorithm ed25519 -out '" + (dir / "other.pem").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto settings = qm::pack::BuildSettings::Default();
  settings.raw["module_signing_private_key_file"] = (dir / "other.pem").string();
  std::vector<std::uint8_t> module{1, 2, 3};
  EXPECT_THROW(qm::pack::SignModule(settings, module), std::runtime_error);

  std::ofstream(dir / "broken.pem") << "not a key";
  settings.raw["module_signing_private_key_file"] = (dir / "broken.pem").string();
  EXPECT_THROW(qm::pack::SignModule(settings, module), std::runtime_error);
  settings.raw.erase("module_signing_private_key_file");
  EXPECT_THROW(qm::pack::SignModule(settings, module), std::runtime_error);
}

}  // namespace
