#include <gtest/gtest.h>

#include "crypto/xxtea.h"
#include "engine/player.h"
#include "keyed/ab_name_config.h"
#include "keyed/md5_helper.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "strings/const_strings.h"
#include "testsupport/temp_dir.h"

namespace {

class BundleNameTest : public ::testing::Test {
 protected:
  void Start(const std::string& alphabet = "0123456789abcdef", bool withKey = true) {
    settings_.texts["names"]["103"] = alphabet;
    if (withKey) qm::pack::WriteLauncherResources(settings_, dir_ / "resources");
    player_ = std::make_unique<engine::Player>(
        engine::PlayerSettings{.packagePath = dir_.path(), .persistentDataPath = dir_ / "data"});
  }
  qm::pack::BuildSettings settings_ = qm::pack::BuildSettings::Default();
  qmtest::TempDir dir_;
  std::unique_ptr<engine::Player> player_;
};

TEST_F(BundleNameTest, HashesTheCiphertextOfTheName) {
  Start();
  auto cipher = QuillmereMainTea::Encrypt(std::string("ui/main"), settings_.mainKey);
  auto digest = qm::Md5Digest(cipher);
  std::string name = QuillmereAbNameConfig::GetName("ui/main");
  EXPECT_EQ(name, qm::pack::HexEncode({digest.begin(), digest.end()}));
  EXPECT_EQ(name.size(), 32u);
  EXPECT_NE(QuillmereAbNameConfig::GetName("UI/main"), name);
  EXPECT_EQ(QuillmereAbNameConfig::GetName(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(BundleNameTest, NamesAreCachedForTheProcess) {
  Start();
  std::string first = QuillmereAbNameConfig::GetName("sounds");
  EXPECT_EQ(QuillmereAbNameConfig::_finalNames.at("sounds"), first);
  QuillmereAbNameConfig::_finalNames["sounds"] = "kept";
  EXPECT_EQ(QuillmereAbNameConfig::GetName("sounds"), "kept");
}

TEST_F(BundleNameTest, DigitsComeFromTheTableAlphabet) {
  Start("ABCDEFGHIJKLMNOP");
  EXPECT_EQ(QuillmereAbNameConfig::BytesToHexString(std::vector<std::uint8_t>{0x00, 0x1f, 0xa5}),
            "AABPKF");
  EXPECT_EQ(QuillmereAbNameConfig::GetName(""), "NEBNIMNJIPAALCAEOJIAAJJIOMPIECHO");
  EXPECT_EQ(QuillmereAbNameConfig::NameWithExt(""), settings_.texts["names"]["2"]);
  EXPECT_EQ(QuillmereAbNameConfig::NameWithExt("ui"),
            "ui" + settings_.texts["names"]["2"].get<std::string>());
}

TEST_F(BundleNameTest, WithoutAMainKeyNamesCannotBeHashed) {
  Start("0123456789abcdef", false);
  EXPECT_THROW(QuillmereAbNameConfig::GetName("ui"), qm::MissingMainKeyError);
}

TEST_F(BundleNameTest, ShortAlphabetIsAnError) {
  Start("0123456789");
  EXPECT_THROW(QuillmereAbNameConfig::BytesToHexString(std::vector<std::uint8_t>{1}),
               qm::ConstTextError);
}

}  // namespace
