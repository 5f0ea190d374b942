// An ObjectStore on an S3 bucket (AWS or a compatible server), through libcurl with its own AWS
// Signature V4 signing. Objects are put in one request each with Content-MD5 (the server refuses
// a body that arrives damaged), x-amz-content-sha256 (which the signature covers and some servers
// require) and the SHA-256 kept as the object's metadata, so that Head reports it. Keys are
// addressed path-style (ENDPOINT/BUCKET/PREFIX/KEY), which every compatible server answers.
//
// A 5xx, a 429 or a transfer that fails on the way is a transient ObjectStoreError; 4xx answers
// are not, and their message carries the server's error code. Any thread; each call makes its
// own request.
#pragma once

#include <memory>
#include <string>

#include "engine/object_store.h"

namespace engine {

struct S3Location {
  std::string endpoint;  // "https://s3.eu-west-1.amazonaws.com" or "http://127.0.0.1:7480"
  std::string region;
  std::string bucket;
  std::string prefix;  // "" or "hot/live" (no leading or trailing '/')
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;  // empty without temporary credentials
};

// Throws std::invalid_argument when the location lacks a bucket, an endpoint, a region or keys.
std::unique_ptr<ObjectStore> MakeS3Store(S3Location location);

}  // namespace engine
