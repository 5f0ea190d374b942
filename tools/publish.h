// Publishing a remote root to an ObjectStore (a folder or an S3 bucket) in the order that keeps
// every client whole: each stage of tools/remote_files.h is uploaded, then confirmed visible by a
// look-up of each object, before the next one starts, so the catalogue appears only after every
// bundle it names and the signature after the catalogue. An object already present with the same
// size and SHA-256 is skipped, so a publish that was interrupted (which leaves the old version
// fully served, since its fixed names are untouched until the end) resumes where it stopped.
//
// Each publish also keeps the catalogue under the name made from its SHA-256
// ("res_cfg.<sha256>.txt", which pack writes too, for the envelope): these records tell a later
// `--prune` which files the earlier versions name.
//
// Failures throw PublishError (a root that names files it lacks, an object that does not appear)
// or the store's ObjectStoreError once its retries are spent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tools/remote_files.h"

namespace engine {
class ObjectStore;
}

namespace qm::tools {

class PublishError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct PublishProgress {
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;
  int filesDone = 0;
  int filesTotal = 0;
};

struct PublishOptions {
  RemoteRootNames names;
  int parallel = 8;  // uploads (and look-ups) at once
  bool dryRun = false;
  // Each store call is tried this often, waiting backOffSeconds, then twice as long, between.
  int attempts = 5;
  double backOffSeconds = 0.5;
  // With a value: afterwards remove every content-named object that neither the live catalogue
  // nor the catalogues of the last `pruneKeep` published versions name.
  std::optional<int> pruneKeep;
  // Called on the uploading threads, one call at a time.
  std::function<void(const PublishProgress&)> progress;
};

struct PublishAction {
  enum class Kind { Upload, Skip, Remove };
  Kind kind = Kind::Upload;
  std::string key;
  PublishStage stage = PublishStage::Content;
  std::uint64_t size = 0;
  std::string cacheControl;
};

struct PublishReport {
  std::int32_t version = 0;
  std::string catalogueSha256;
  std::vector<PublishAction> actions;  // in the order they were (or would be) carried out
  std::uint64_t uploadedBytes = 0;
};

// The name of the catalogue's record: "res_cfg.<sha256>.txt" for "res_cfg.txt".
std::string CatalogueRecordName(const RemoteRootNames& names, const std::string& sha256);

PublishReport Publish(const std::filesystem::path& root, engine::ObjectStore& store,
                      const PublishOptions& options);

}  // namespace qm::tools
