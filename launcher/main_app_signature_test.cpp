#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "launcher/quillmere_main_app.h"
#include "pack/module_signing.h"
#include "testsupport/temp_dir.h"

namespace {

TEST(ModuleSignature, PackSignsWhatTheLauncherAccepts) {
  auto settings = qm::pack::BuildSettings::Default();
  std::vector<std::uint8_t> module(100000);
  for (std::size_t i = 0; i < module.size(); ++i) module[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> signature = qm::pack::SignModule(settings, module);
  ASSERT_EQ(signature.size(), 80u);
  EXPECT_TRUE(QuillmereMainApp::VerifyModuleSignature(module, signature));
  // The file ends in the id of the key that signed, the settings' first module key.
  EXPECT_EQ(std::string(signature.begin() + 64, signature.end()),
            qm::pack::KeyIdOf(qm::pack::TrustedModuleKeys(settings).at(0)));

  auto changed_module = module;
  changed_module[50000] ^= 1;
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(changed_module, signature));
  auto changed_signature = signature;
  changed_signature[10] ^= 0x80;
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(module, changed_signature));
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(module, {}));
  for (std::size_t length : {63u, 65u, 79u}) {
    EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(
        module, std::span<const std::uint8_t>(signature).first(length)))
        << length;
  }
  auto unknown_key = signature;
  unknown_key[70] = unknown_key[70] == '0' ? '1' : '0';
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(module, unknown_key));
  EXPECT_EQ(qm::pack::ModuleSignatureAssetName(settings), settings.texts["names"]["109"]);
}

// The signed message names the game and then gives the module's SHA-256 digest, as the package
// format describes: a signature that the openssl tool makes over that message verifies; one over
// the bare digest, over the module itself or over another game's message does not.
TEST(ModuleSignature, TheSignedMessageNamesTheGameAndTheModulesDigest) {
  qmtest::TempDir dir;
  auto settings = qm::pack::BuildSettings::Default();
  std::vector<std::uint8_t> module(5000);
  for (std::size_t i = 0; i < module.size(); ++i) module[i] = static_cast<std::uint8_t>(i * 13);
  auto write = [&](const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  };
  write("module.bin", module);
  std::string key = qm::pack::ModuleSigningKeyFile(settings).string();
  auto sign = [&](const std::string& message, const std::string& out) {
    std::string command = "openssl pkeyutl -sign -rawin -inkey '" + key + "' -in '" +
                          (dir / message).string() + "' -out '" + (dir / out).string() +
                          "' 2>/dev/null";
    return std::system(command.c_str());
  };
  std::string digest_command = "openssl dgst -sha256 -binary -out '" +
                               (dir / "digest.bin").string() + "' '" +
                               (dir / "module.bin").string() + "'";
  ASSERT_EQ(std::system(digest_command.c_str()), 0);
  auto read = [&](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  auto with_game = [&](const std::string& game) {
    std::string head = "quillmere module signature v1\n" + game + "\n";
    std::vector<std::uint8_t> message(head.begin(), head.end());
    auto digest = read("digest.bin");
    message.insert(message.end(), digest.begin(), digest.end());
    return message;
  };
  write("message.bin", with_game(settings.raw["game_id"].get<std::string>()));
  write("other_game.bin", with_game("another-game"));
  for (const char* name : {"message", "other_game", "digest", "module"}) {
    ASSERT_EQ(sign(std::string(name) + ".bin", std::string(name) + ".sig"), 0) << name;
  }
  std::array<std::uint8_t, 32> digest = QuillmereMainApp::ModuleDigest(module);
  EXPECT_EQ(read("digest.bin"), std::vector<std::uint8_t>(digest.begin(), digest.end()));
  // The bare signature is what earlier releases shipped; pack adds the key's id after it.
  auto made = qm::pack::SignModule(settings, module);
  EXPECT_EQ(read("message.sig"), std::vector<std::uint8_t>(made.begin(), made.begin() + 64));
  EXPECT_TRUE(QuillmereMainApp::VerifyModuleSignature(module, read("message.sig")));
  for (const char* refused : {"other_game.sig", "digest.sig", "module.sig"}) {
    EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(module, read(refused))) << refused;
  }
}

// Settings files of earlier releases name one module key as a single text; they still sign, and
// list that key as their only one.
TEST(ModuleSignature, SettingsWithTheSingleKeyOfEarlierReleasesStillSign) {
  auto settings = qm::pack::BuildSettings::Default();
  auto first = settings.raw["module_signing_public_keys_hex"].at(0).get<std::string>();
  settings.raw.erase("module_signing_public_keys_hex");
  settings.raw["module_signing_public_key_hex"] = first;
  ASSERT_EQ(qm::pack::TrustedModuleKeys(settings),
            std::vector<std::vector<std::uint8_t>>{qm::pack::HexDecode(first)});
  std::vector<std::uint8_t> module{4, 5, 6};
  EXPECT_TRUE(
      QuillmereMainApp::VerifyModuleSignature(module, qm::pack::SignModule(settings, module)));
  int module_ids = 0;
  for (const auto& id : settings.KeyIds()) module_ids += id.key == "module-signing key";
  EXPECT_EQ(module_ids, 1);
}

TEST(ModuleSignature, PackRefusesAKeyThatIsNotTheSettingsKey) {
  qmtest::TempDir dir;
  std::string command =
      "openssl genpkey -algorithm ed25519 -out '" + (dir / "other.pem").string() + "' 2>/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto settings = qm::pack::BuildSettings::Default();
  // A well-formed Ed25519 key, but not the one the settings belong to; the later cases cover an
  // unparsable file and a missing setting.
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
