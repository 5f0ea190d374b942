#include "tools/aws_config.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <stdexcept>

namespace qm::tools {

namespace {

using Sections = std::map<std::string, std::map<std::string, std::string>>;

std::string Trim(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// The INI files the AWS tools write: "[section]" lines, "key = value" lines, '#' and ';'
// comments. Indented lines belong to a nested block (per-service settings) and are skipped.
Sections ReadIniFile(const std::filesystem::path& file) {
  Sections sections;
  std::ifstream in(file);
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) continue;
    line = Trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      section = Trim(line.substr(1, line.size() - 2));
      continue;
    }
    auto equals = line.find('=');
    if (equals == std::string::npos || section.empty()) continue;
    std::string value = Trim(line.substr(equals + 1));
    if (!value.empty()) sections[section][Trim(line.substr(0, equals))] = value;
  }
  return sections;
}

std::optional<std::string> Member(const Sections& sections, const std::string& section,
                                  const std::string& key) {
  auto found = sections.find(section);
  if (found == sections.end()) return std::nullopt;
  auto value = found->second.find(key);
  if (value == found->second.end()) return std::nullopt;
  return value->second;
}

std::optional<std::string> FirstSet(const EnvironmentLookup& environment,
                                    std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = environment(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

}  // namespace

EnvironmentLookup ProcessEnvironment() {
  return [](const std::string& name) -> std::optional<std::string> {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

bool IsS3Destination(const std::string& destination) {
  return destination.rfind("s3://", 0) == 0;
}

engine::S3Location ResolveS3Location(const std::string& destination,
                                     const EnvironmentLookup& environment) {
  if (!IsS3Destination(destination)) {
    throw std::invalid_argument("not an s3:// destination: " + destination);
  }
  engine::S3Location location;
  std::string path = destination.substr(5);
  auto slash = path.find('/');
  location.bucket = path.substr(0, slash);
  if (slash != std::string::npos) location.prefix = path.substr(slash + 1);
  while (!location.prefix.empty() && location.prefix.back() == '/') location.prefix.pop_back();
  if (location.bucket.empty() || location.prefix.find("//") != std::string::npos ||
      (!location.prefix.empty() && location.prefix.front() == '/')) {
    throw std::invalid_argument("expected s3://BUCKET or s3://BUCKET/PREFIX, not " + destination);
  }

  std::string home = environment("HOME").value_or("");
  std::filesystem::path credentials_file =
      FirstSet(environment, {"AWS_SHARED_CREDENTIALS_FILE"})
          .value_or(home.empty() ? "" : home + "/.aws/credentials");
  std::filesystem::path config_file = FirstSet(environment, {"AWS_CONFIG_FILE"})
                                          .value_or(home.empty() ? "" : home + "/.aws/config");
  std::string profile = FirstSet(environment, {"AWS_PROFILE"}).value_or("default");
  Sections credentials = credentials_file.empty() ? Sections{} : ReadIniFile(credentials_file);
  Sections config = config_file.empty() ? Sections{} : ReadIniFile(config_file);
  std::string config_section = profile == "default" ? profile : "profile " + profile;
  auto profile_value = [&](const std::string& key) -> std::optional<std::string> {
    if (auto value = Member(credentials, profile, key)) return value;
    return Member(config, config_section, key);
  };

  auto key = FirstSet(environment, {"AWS_ACCESS_KEY_ID"});
  auto secret = FirstSet(environment, {"AWS_SECRET_ACCESS_KEY"});
  if (key && secret) {
    location.accessKeyId = *key;
    location.secretAccessKey = *secret;
    location.sessionToken = FirstSet(environment, {"AWS_SESSION_TOKEN"}).value_or("");
  } else {
    location.accessKeyId = profile_value("aws_access_key_id").value_or("");
    location.secretAccessKey = profile_value("aws_secret_access_key").value_or("");
    location.sessionToken = profile_value("aws_session_token").value_or("");
  }
  if (location.accessKeyId.empty() || location.secretAccessKey.empty()) {
    throw std::invalid_argument(
        "no S3 credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or give the "
        "profile \"" +
        profile + "\" keys in " + credentials_file.string());
  }
  location.region = FirstSet(environment, {"AWS_REGION", "AWS_DEFAULT_REGION"})
                        .value_or(Member(config, config_section, "region").value_or(""));
  if (location.region.empty()) {
    throw std::invalid_argument("no S3 region: set AWS_REGION or the profile's region in " +
                                config_file.string());
  }
  location.endpoint =
      FirstSet(environment, {"AWS_ENDPOINT_URL_S3", "AWS_ENDPOINT_URL"})
          .value_or(Member(config, config_section, "endpoint_url")
                        .value_or("https://s3." + location.region + ".amazonaws.com"));
  return location;
}

}  // namespace qm::tools
