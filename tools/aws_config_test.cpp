#include "tools/aws_config.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "testsupport/temp_dir.h"

namespace {

qm::tools::EnvironmentLookup Environment(std::map<std::string, std::string> values) {
  return [values](const std::string& name) -> std::optional<std::string> {
    auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  };
}

TEST(AwsConfig, FindsKeysRegionAndEndpointAsTheAwsToolsDo) {
  qmtest::TempDir home;
  std::filesystem::create_directories(home / ".aws");
  std::ofstream(home / ".aws" / "credentials")
      << "[default]\naws_access_key_id = FILEKEY\naws_secret_access_key = FILESECRET\n"
      << "[studio]\naws_access_key_id=STUDIOKEY\naws_secret_access_key=STUDIOSECRET\n"
      << "aws_session_token = STUDIOTOKEN\n";
  std::ofstream(home / ".aws" / "config")
      << "[default]\nregion = eu-west-1\n"
      << "[profile studio]\nregion = ap-south-1\nendpoint_url = http://127.0.0.1:9000\n"
      << "s3 =\n  endpoint_url = http://127.0.0.1:1\n";
  const std::string h = home.path().string();
  struct Case {
    std::map<std::string, std::string> environment;
    std::string key, secret, token, region, endpoint;
  };
  const Case cases[] = {
      {{{"HOME", h}},
       "FILEKEY",
       "FILESECRET",
       "",
       "eu-west-1",
       "https://s3.eu-west-1.amazonaws.com"},
      {{{"HOME", h}, {"AWS_PROFILE", "studio"}},
       "STUDIOKEY",
       "STUDIOSECRET",
       "STUDIOTOKEN",
       "ap-south-1",
       "http://127.0.0.1:9000"},
      // Keys in the environment win over the profile's, and only as a pair.
      {{{"HOME", h},
        {"AWS_ACCESS_KEY_ID", "ENVKEY"},
        {"AWS_SECRET_ACCESS_KEY", "ENVSECRET"},
        {"AWS_SESSION_TOKEN", "ENVTOKEN"},
        {"AWS_REGION", "us-west-2"},
        {"AWS_ENDPOINT_URL", "http://127.0.0.1:7480"}},
       "ENVKEY",
       "ENVSECRET",
       "ENVTOKEN",
       "us-west-2",
       "http://127.0.0.1:7480"},
      {{{"HOME", h}, {"AWS_ACCESS_KEY_ID", "ENVKEY"}, {"AWS_DEFAULT_REGION", "us-east-2"}},
       "FILEKEY",
       "FILESECRET",
       "",
       "us-east-2",
       "https://s3.us-east-2.amazonaws.com"},
  };
  for (const auto& c : cases) {
    auto location =
        qm::tools::ResolveS3Location("s3://bucket/hot/live/", Environment(c.environment));
    EXPECT_EQ(location.bucket, "bucket");
    EXPECT_EQ(location.prefix, "hot/live");
    EXPECT_EQ(location.accessKeyId, c.key);
    EXPECT_EQ(location.secretAccessKey, c.secret);
    EXPECT_EQ(location.sessionToken, c.token);
    EXPECT_EQ(location.region, c.region);
    EXPECT_EQ(location.endpoint, c.endpoint);
  }
}

TEST(AwsConfig, SaysWhatIsMissingOrMalformed) {
  qmtest::TempDir home;
  auto env = Environment({{"HOME", home.path().string()}, {"AWS_REGION", "us-east-1"}});
  for (const char* destination : {"s3://", "s3:///prefix", "s3://bucket//x", "/srv/hot"}) {
    EXPECT_THROW(qm::tools::ResolveS3Location(destination, env), std::invalid_argument)
        << destination;
  }
  try {
    qm::tools::ResolveS3Location("s3://bucket", env);
    ADD_FAILURE() << "resolved without keys";
  } catch (const std::invalid_argument& failure) {
    EXPECT_NE(std::string(failure.what()).find("AWS_ACCESS_KEY_ID"), std::string::npos);
  }
  auto no_region = Environment(
      {{"HOME", home.path().string()}, {"AWS_ACCESS_KEY_ID", "K"}, {"AWS_SECRET_ACCESS_KEY", "S"}});
  EXPECT_THROW(qm::tools::ResolveS3Location("s3://bucket", no_region), std::invalid_argument);
}

}  // namespace
