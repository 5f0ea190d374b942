#include "keyed/md5_helper.h"

#include <gtest/gtest.h>

#include "engine/player.h"
#include "pack/build_settings.h"
#include "pack/const_table.h"
#include "strings/const_strings.h"
#include "testsupport/temp_dir.h"

namespace {

using Net::Encrypt::MD5Helper;

class Md5HelperTest : public ::testing::Test {
 protected:
  void Start(const std::string& byteFormat) {
    auto settings = qm::pack::BuildSettings::Default();
    settings.texts["names"]["92"] = byteFormat;
    qm::pack::WriteLauncherResources(settings, dir_ / "resources");
    player_ = std::make_unique<engine::Player>(
        engine::PlayerSettings{.packagePath = dir_.path(), .persistentDataPath = dir_ / "data"});
  }
  qmtest::TempDir dir_;
  std::unique_ptr<engine::Player> player_;
};

TEST_F(Md5HelperTest, DigestsAsciiTextInTheTableFormat) {
  Start("X2");
  struct Case {
    std::string input;
    std::string digest;
  };
  for (const Case& c : {Case{"", "D41D8CD98F00B204E9800998ECF8427E"},
                        Case{"abc", "900150983CD24FB0D6963F7D28E17F72"},
                        Case{"?", "D1457B72C3FB323A2671125AEF3EAB5D"}}) {
    EXPECT_EQ(MD5Helper::CreateMD5(c.input), c.digest) << c.input;
  }
}

TEST_F(Md5HelperTest, NonAsciiCharactersCountAsQuestionMarks) {
  Start("X2");
  // "é" (two UTF-8 bytes), "世" (three) and "🎲" (four, a surrogate pair) are one '?' each.
  EXPECT_EQ(MD5Helper::CreateMD5("é"), MD5Helper::CreateMD5("?"));
  EXPECT_EQ(MD5Helper::CreateMD5("a世b🎲"), MD5Helper::CreateMD5("a?b?"));
  EXPECT_EQ(MD5Helper::CreateMD5("Grüße"), MD5Helper::CreateMD5("Gräße"));
  EXPECT_NE(MD5Helper::CreateMD5("Grüße"), MD5Helper::CreateMD5("Grusse"));
}

TEST_F(Md5HelperTest, LowercaseFormatGivesLowercaseDigits) {
  Start("x2");
  EXPECT_EQ(MD5Helper::CreateMD5(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(Md5HelperTest, ANonHexadecimalFormatIsAnError) {
  Start("N2");
  EXPECT_THROW(MD5Helper::CreateMD5("abc"), qm::ConstTextError);
}

}  // namespace
