/*
 * Checks that the packaging side and the launcher agree on module signatures. The tests build
 * modules in memory, sign them with SignModule under the default build settings, and pass the
 * result to VerifyModuleSignature. The openssl command line serves as an independent second
 * signer, with its files in a temporary directory. The last test replaces the key file named in
 * the settings and expects signing to throw.
 */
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
  // The cast keeps the low byte, so index 37 gives 259 and stores 3; the pattern repeats every 256
  // bytes.
  for (std::size_t i = 0; i < module.size(); ++i) module[i] = static_cast<std::uint8_t>(i * 7);
  std::vector<std::uint8_t> signature = qm::pack::SignModule(settings, module);
  ASSERT_EQ(signature.size(), 64u);
  EXPECT_TRUE(QuillmereMainApp::VerifyModuleSignature(module, signature));

  // Each tampered input is a copy with one flipped bit, so the original pair stays valid for the
  // checks that follow.
  auto changed_module = module;
  changed_module[50000] ^= 1;
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(changed_module, signature));
  auto changed_signature = signature;
  changed_signature[10] ^= 0x80;
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(module, changed_signature));
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(module, {}));
  // One byte short of the 64 that an Ed25519 signature has: a truncated signature must be refused,
  // not read past its end.
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(
      module, std::span<const std::uint8_t>(signature).first(63)));
  EXPECT_EQ(qm::pack::ModuleSignatureAssetName(settings), settings.texts["names"]["109"]);
}

// The signed message is the module's SHA-256 digest, as the package format describes: a
// signature that the openssl tool makes over that digest verifies, one over the module itself
// does not.
TEST(ModuleSignature, TheSignedMessageIsTheModulesDigest) {
  qmtest::TempDir dir;
  auto settings = qm::pack::BuildSettings::Default();
  std::vector<std::uint8_t> module(5000);
  for (std::size_t i = 0; i < module.size(); ++i) module[i] = static_cast<std::uint8_t>(i * 13);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before openssl reads it.
  std::ofstream(dir / "module.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(module.data()),
             static_cast<std::streamsize>(module.size()));
  std::string key = qm::pack::ModuleSigningKeyFile(settings).string();
  auto sign = [&](const std::string& message, const std::string& out) {
    // With -rawin openssl takes the input file as the message itself, so the file passed decides
    // what is signed: the 32 digest bytes or the whole module.
    std::string command = "openssl pkeyutl -sign -rawin -inkey '" + key + "' -in '" +
                          (dir / message).string() + "' -out '" + (dir / out).string() +
                          "' 2>/dev/null";
    return std::system(command.c_str());
  };
  std::string digest_command = "openssl dgst -sha256 -binary -out '" +
                               (dir / "digest.bin").string() + "' '" +
                               (dir / "module.bin").string() + "'";
  ASSERT_EQ(std::system(digest_command.c_str()), 0);
  ASSERT_EQ(sign("digest.bin", "digest.sig"), 0);
  ASSERT_EQ(sign("module.bin", "module.sig"), 0);
  auto read = [&](const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  std::array<std::uint8_t, 32> digest = QuillmereMainApp::ModuleDigest(module);
  EXPECT_EQ(read("digest.bin"), std::vector<std::uint8_t>(digest.begin(), digest.end()));
  // Ed25519 signatures are deterministic, so two signers with the same key and message must
  // produce identical bytes.
  EXPECT_EQ(read("digest.sig"), qm::pack::SignModule(settings, module));
  EXPECT_TRUE(QuillmereMainApp::VerifyModuleSignature(module, read("digest.sig")));
  EXPECT_FALSE(QuillmereMainApp::VerifyModuleSignature(module, read("module.sig")));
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
