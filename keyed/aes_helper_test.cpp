#include "keyed/aes_helper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>

#include "crypto/base64.h"
#include "engine/player.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "strings/main_const.h"
#include "testsupport/temp_dir.h"

namespace {

using Encrypt::AesError;
using Encrypt::AESHelper;
using QuillmereMain::MainConst;

class AesHelperTest : public ::testing::Test {
 protected:
  AesHelperTest() {
    qm::pack::WriteLauncherResources(qm::pack::BuildSettings::Default(), dir_ / "resources");
  }
  std::string Hex(const std::string& text) {
    return qm::pack::HexEncode(std::vector<std::uint8_t>(text.begin(), text.end()));
  }
  // The command-line tool's Base64 ciphertext of `plain` for the same key and IV.
  std::string OpensslEncrypt(const std::string& plain, const std::string& key,
                             const std::string& iv) {
    std::ofstream(dir_ / "plain.txt", std::ios::binary) << plain;
    std::string command = "openssl enc -aes-" + std::to_string(key.size() * 8) + "-cbc -K " +
                          Hex(key) + " -iv " + Hex(iv) + " -base64 -A -in " +
                          (dir_ / "plain.txt").string() + " -out " + (dir_ / "cipher.txt").string();
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir_ / "cipher.txt");
    std::string text;
    std::getline(in, text);
    return text;
  }

  qmtest::TempDir dir_;
  engine::Player player_{
      engine::PlayerSettings{.packagePath = dir_.path(), .persistentDataPath = dir_ / "data"}};
};

TEST_F(AesHelperTest, MatchesTheCommandLineToolForEveryKeySize) {
  const std::string iv = "0123456789abcdef";
  struct Case {
    std::string key;
    std::string plain;
  };
  for (const Case& c :
       {Case{"k16-bytes-key!!!", "hello"}, Case{"k24-bytes-key-abcdefghij", "exactly sixteen!"},
        Case{"k32-bytes-key-abcdefghijklmnopq!", "Grüße, 世界 🎲"}, Case{"k16-bytes-key!!!", ""}}) {
    std::string cipher = AESHelper::Encrypt(c.plain, c.key, iv);
    EXPECT_EQ(cipher, OpensslEncrypt(c.plain, c.key, iv)) << c.plain;
    EXPECT_EQ(qm::Base64Decode(cipher).size(), (c.plain.size() / 16 + 1) * 16) << c.plain;
    EXPECT_EQ(AESHelper::Decrypt(cipher, c.key, iv), c.plain);
  }
  EXPECT_EQ(AESHelper::Encrypt("", "k16-bytes-key!!!", iv).size(), 24u);
}

TEST_F(AesHelperTest, DefaultKeyAndInitialisationVector) {
  const std::string& key = MainConst::KORVA_AES_KEY();
  const std::string& default_iv = MainConst::KORVA_AES_INITVECTOR();
  const std::string other_iv = "fedcba9876543210";
  const std::string plain = "a secret text longer than two blocks";
  std::string with_default = AESHelper::Encrypt(plain, default_iv);
  EXPECT_EQ(with_default, OpensslEncrypt(plain, key, default_iv));
  EXPECT_EQ(AESHelper::Decrypt(with_default), plain);

  std::string with_other = AESHelper::Encrypt(plain, other_iv);
  EXPECT_NE(with_other, with_default);
  EXPECT_EQ(AESHelper::Decrypt(with_other, other_iv), plain);
  // A given IV replaces the default: in CBC a wrong IV garbles only the first block.
  std::string wrong = AESHelper::Decrypt(with_default, other_iv);
  EXPECT_NE(wrong.substr(0, 16), plain.substr(0, 16));
  EXPECT_EQ(wrong.substr(16), plain.substr(16));
}

TEST_F(AesHelperTest, RejectsBadKeysIvsAndCiphertext) {
  const std::string key = "k16-bytes-key!!!";
  const std::string iv = "0123456789abcdef";
  std::string cipher = AESHelper::Encrypt("some text to protect", key, iv);
  EXPECT_THROW(AESHelper::Encrypt("x", "short", iv), AesError);
  EXPECT_THROW(AESHelper::Encrypt("x", key, "short iv"), AesError);
  EXPECT_THROW(AESHelper::Decrypt(cipher, std::string(17, 'k'), iv), AesError);
  EXPECT_THROW(AESHelper::Decrypt("not base64!", key, iv), qm::FormatError);
  EXPECT_THROW(AESHelper::Decrypt(qm::Base64Encode(std::vector<std::uint8_t>(10, 1)), key, iv),
               AesError);
  EXPECT_THROW(AESHelper::Decrypt(cipher, "k16-bytes-key???", iv), AesError);
}

TEST_F(AesHelperTest, GeneratedVectorsUseTheAlphabetEvenly) {
  EXPECT_EQ(AESHelper::GenerateIV(0), "");
  EXPECT_THROW(AESHelper::GenerateIV(-1), std::invalid_argument);
  const std::string& alphabet = MainConst::A_z_0_9();
  std::string iv = AESHelper::GenerateIV(16);
  ASSERT_EQ(iv.size(), 16u);
  EXPECT_EQ(AESHelper::Decrypt(AESHelper::Encrypt("usable", iv), iv), "usable");

  // 62 letters: a modulo draw would favour the first 4 characters by about 1 in 69 million,
  // too little to see; what a test can see is that every character appears at a fair rate.
  std::map<char, int> counts;
  std::string many = AESHelper::GenerateIV(62 * 400);
  for (char c : many) {
    ASSERT_NE(alphabet.find(c), std::string::npos) << c;
    ++counts[c];
  }
  EXPECT_EQ(counts.size(), alphabet.size());
  for (const auto& [c, n] : counts) {
    EXPECT_GT(n, 250) << c;
    EXPECT_LT(n, 550) << c;
  }
  EXPECT_NE(AESHelper::GenerateIV(16), AESHelper::GenerateIV(16));
}

}  // namespace
