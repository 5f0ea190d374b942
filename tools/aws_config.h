// Where an `s3://bucket/prefix` destination is and how to sign for it, found the way the AWS
// command-line tools find it, so a studio's existing set-up works unchanged:
// - keys: AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (with AWS_SESSION_TOKEN), else the profile's
//   in AWS_SHARED_CREDENTIALS_FILE (~/.aws/credentials), else in AWS_CONFIG_FILE (~/.aws/config);
// - the profile: AWS_PROFILE, else "default";
// - the region: AWS_REGION, AWS_DEFAULT_REGION, else the profile's `region` in the config file;
// - the endpoint: AWS_ENDPOINT_URL_S3, AWS_ENDPOINT_URL, the profile's `endpoint_url`, else the
//   region's AWS endpoint.
// Keys never come from the command line, where other users of the machine could read them.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/object_store_s3.h"

namespace qm::tools {

// The process environment, replaceable in tests.
using EnvironmentLookup = std::function<std::optional<std::string>(const std::string& name)>;
EnvironmentLookup ProcessEnvironment();

// Whether `destination` names a bucket ("s3://...").
bool IsS3Destination(const std::string& destination);

// The location of `destination` ("s3://bucket" or "s3://bucket/some/prefix"); throws
// std::invalid_argument naming what is missing or malformed.
engine::S3Location ResolveS3Location(const std::string& destination,
                                     const EnvironmentLookup& environment);

}  // namespace qm::tools
