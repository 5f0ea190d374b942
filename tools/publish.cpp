#include "tools/publish.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/catalogue_envelope.h"
#include "catalogue/patch_index.h"
#include "crypto/sha256.h"
#include "engine/hex.h"
#include "engine/object_store.h"
#include "engine/parallel_for.h"
#include "engine/safe_write.h"

namespace qm::tools {

namespace fs = std::filesystem;
namespace QH = QuillmereMain::AceHotFix;

namespace {

// A catalogue record larger than this is no catalogue of ours.
constexpr std::uint64_t kMaxRecordBytes = 256u << 20;

struct LocalFile {
  std::string key;
  fs::path path;
  std::uint64_t size = 0;
  std::string sha256;
  PublishStage stage = PublishStage::Content;
  bool present = false;  // already at the destination with this size and digest
};

std::string Sha256OfFile(const fs::path& file) {
  Sha256 digest;
  engine::FileReader reader(file, engine::OpenWait::Never);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (std::size_t got = reader.Read(buffer); got > 0; got = reader.Read(buffer)) {
    digest.Update(std::span(buffer.data(), got));
  }
  auto bytes = digest.Finish();
  return engine::HexText(bytes);
}

template <typename Call>
auto WithRetries(const PublishOptions& options, Call&& call) -> decltype(call()) {
  double wait = options.backOffSeconds;
  for (int attempt = 1;; ++attempt) {
    try {
      return call();
    } catch (const engine::ObjectStoreError& failure) {
      if (!failure.transient() || attempt >= options.attempts) throw;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(wait));
    wait *= 2;
  }
}

unsigned Threads(const PublishOptions& options) {
  return static_cast<unsigned>(std::max(1, options.parallel));
}

// The bundle file names a catalogue names.
std::set<std::string> FilesNamedBy(const QH::AceAbCfg& catalogue, const RemoteRootNames& names) {
  std::set<std::string> files;
  for (const auto& entry : catalogue.codes) files.insert(entry.md5 + names.bundleExtension);
  for (const auto& group : catalogue.groups) {
    for (const auto& entry : group.reses) files.insert(entry.md5 + names.bundleExtension);
  }
  return files;
}

std::string_view StemOf(std::string_view fileName) {
  return fileName.substr(0, fileName.find('.'));
}

QH::AceAbCfg ParseCatalogue(const std::vector<std::uint8_t>& bytes, const std::string& where) {
  try {
    auto catalogue = QH::AceAbCfg::Parse(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!catalogue) throw PublishError(where + " holds no catalogue");
    return *catalogue;
  } catch (const QH::CatalogueError& failure) {
    throw PublishError(where + " does not decode: " + failure.what());
  }
}

class Publisher {
 public:
  Publisher(const fs::path& root, engine::ObjectStore& store, const PublishOptions& options)
      : root_(root), store_(store), options_(options) {}

  PublishReport Run() {
    CollectFiles();
    CheckNamedFilesExist();
    LookUpDestination();
    for (int stage = 0; stage < kPublishStages; ++stage) {
      UploadStage(static_cast<PublishStage>(stage));
    }
    if (options_.pruneKeep) Prune(*options_.pruneKeep);
    return std::move(report_);
  }

 private:
  void CollectFiles() {
    if (!fs::is_directory(root_)) throw PublishError("not a directory: " + root_.string());
    for (const auto& entry : fs::recursive_directory_iterator(root_)) {
      if (entry.is_directory()) continue;
      if (engine::IsSafeWriteTemporary(entry.path())) continue;
      std::string key = entry.path().lexically_relative(root_).generic_string();
      if (entry.is_symlink() || !entry.is_regular_file()) {
        throw PublishError(entry.path().string() + " is not a regular file");
      }
      files_.push_back({.key = key,
                        .path = entry.path(),
                        .size = entry.file_size(),
                        .sha256 = {},
                        .stage = StageOf(entry.path().filename().string(), options_.names),
                        .present = false});
    }
    engine::ParallelFor(files_.size(), Threads(options_),
                        [this](std::size_t i) { files_[i].sha256 = Sha256OfFile(files_[i].path); });
    auto catalogue = std::find_if(files_.begin(), files_.end(), [this](const LocalFile& file) {
      return file.key == options_.names.catalogue;
    });
    if (catalogue == files_.end()) {
      throw PublishError(root_.string() + " has no " + options_.names.catalogue);
    }
    catalogue_ = ParseCatalogue(engine::ReadWholeFile(catalogue->path), catalogue->path.string());
    report_.version = catalogue_.hotVersion;
    report_.catalogueSha256 = catalogue->sha256;
    std::string record = CatalogueRecordName(options_.names, catalogue->sha256);
    if (!HasKey(record)) {
      LocalFile copy = *catalogue;
      copy.key = record;
      copy.stage = PublishStage::Records;
      files_.push_back(copy);
    }
    std::stable_sort(files_.begin(), files_.end(),
                     [](const LocalFile& a, const LocalFile& b) { return a.stage < b.stage; });
  }

  bool HasKey(const std::string& key) const {
    return std::any_of(files_.begin(), files_.end(),
                       [&key](const LocalFile& file) { return file.key == key; });
  }

  // A catalogue or patch index naming a file that neither the root nor the destination holds
  // would send every client after it; such a root is refused before anything is uploaded.
  void CheckNamedFilesExist() {
    std::set<std::string> needed = FilesNamedBy(catalogue_, options_.names);
    fs::path index_file = root_ / options_.names.patchIndex;
    if (fs::exists(index_file)) {
      try {
        auto index = QH::PatchIndex::Load(index_file);
        if (index) {
          for (const auto& patch : index->patches) needed.insert(patch.file);
        }
      } catch (const QH::PatchIndexError& failure) {
        throw PublishError(index_file.string() + " does not decode: " + failure.what());
      }
    }
    std::vector<std::string> absent;
    for (const auto& name : needed) {
      if (!HasKey(name)) absent.push_back(name);
    }
    std::mutex lock;
    std::vector<std::string> missing;
    engine::ParallelFor(absent.size(), Threads(options_), [&](std::size_t i) {
      if (!WithRetries(options_, [&] { return store_.Head(absent[i]); })) {
        std::lock_guard guard(lock);
        missing.push_back(absent[i]);
      }
    });
    if (!missing.empty()) {
      std::sort(missing.begin(), missing.end());
      std::string list;
      for (const auto& name : missing) list += (list.empty() ? "" : ", ") + name;
      throw PublishError("the root names files that neither it nor " + store_.Describe() +
                         " holds: " + list);
    }
  }

  void LookUpDestination() {
    engine::ParallelFor(files_.size(), Threads(options_), [this](std::size_t i) {
      LocalFile& file = files_[i];
      auto object = WithRetries(options_, [&] { return store_.Head(file.key); });
      file.present = object && object->size == file.size && object->sha256 == file.sha256;
    });
    for (const auto& file : files_) {
      if (!file.present) {
        progress_.bytesTotal += file.size;
        ++progress_.filesTotal;
      }
    }
  }

  void UploadStage(PublishStage stage) {
    std::vector<LocalFile*> pending;
    for (auto& file : files_) {
      if (file.stage != stage) continue;
      report_.actions.push_back(
          {.kind = file.present ? PublishAction::Kind::Skip : PublishAction::Kind::Upload,
           .key = file.key,
           .stage = stage,
           .size = file.size,
           .cacheControl = CacheControlFor(fs::path(file.key).filename())});
      if (!file.present) pending.push_back(&file);
    }
    if (options_.dryRun || pending.empty()) return;
    std::mutex lock;
    engine::ParallelFor(pending.size(), Threads(options_), [&](std::size_t i) {
      const LocalFile& file = *pending[i];
      std::string name = fs::path(file.key).filename().string();
      engine::PutOptions put{.contentType = ContentTypeFor(name),
                             .cacheControl = CacheControlFor(name),
                             .sha256 = file.sha256};
      WithRetries(options_, [&] { store_.Put(file.key, file.path, put); });
      std::lock_guard guard(lock);
      progress_.bytesDone += file.size;
      ++progress_.filesDone;
      report_.uploadedBytes += file.size;
      if (options_.progress) options_.progress(progress_);
    });
    // A store may acknowledge a put before every reader sees it; the next stage names these
    // objects, so it waits until each one answers with its own size and digest.
    engine::ParallelFor(pending.size(), Threads(options_),
                        [&](std::size_t i) { ConfirmVisible(*pending[i]); });
  }

  void ConfirmVisible(const LocalFile& file) {
    double wait = options_.backOffSeconds;
    for (int attempt = 1;; ++attempt) {
      auto object = WithRetries(options_, [&] { return store_.Head(file.key); });
      if (object && object->size == file.size &&
          (object->sha256.empty() || object->sha256 == file.sha256)) {
        return;
      }
      if (attempt >= options_.attempts) {
        throw PublishError(store_.Describe() + "/" + file.key +
                           " does not show the uploaded file: nothing that names it is published");
      }
      std::this_thread::sleep_for(std::chrono::duration<double>(wait));
      wait *= 2;
    }
  }

  std::optional<QH::AceAbCfg> ReadStoredCatalogue(const std::string& key) {
    auto bytes = WithRetries(options_, [&] { return store_.Get(key, kMaxRecordBytes); });
    if (!bytes) return std::nullopt;
    return ParseCatalogue(*bytes, store_.Describe() + "/" + key);
  }

  void Prune(int keep) {
    if (keep < 1) throw std::invalid_argument("--prune keeps at least one version");
    // In a dry run the destination still serves its old catalogue; what this publish would make
    // live is the root's.
    std::optional<QH::AceAbCfg> live =
        options_.dryRun ? catalogue_ : ReadStoredCatalogue(options_.names.catalogue);
    if (!live) {
      throw PublishError(store_.Describe() + " serves no " + options_.names.catalogue +
                         ": nothing is pruned");
    }
    std::vector<std::string> keys = WithRetries(options_, [&] { return store_.List(); });
    if (options_.dryRun) {
      for (const auto& file : files_) keys.push_back(file.key);
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    const std::string catalogue_stem(StemOf(options_.names.catalogue));
    std::multimap<std::int32_t, std::pair<std::string, QH::AceAbCfg>, std::greater<>> records;
    for (const auto& key : keys) {
      std::string name = fs::path(key).filename().string();
      if (key != name || StageOf(name, options_.names) != PublishStage::Records ||
          StemOf(name) != catalogue_stem) {
        continue;
      }
      std::optional<QH::AceAbCfg> record;
      auto local = std::find_if(files_.begin(), files_.end(),
                                [&key](const LocalFile& file) { return file.key == key; });
      if (options_.dryRun && local != files_.end()) {
        record = ParseCatalogue(engine::ReadWholeFile(local->path), local->path.string());
      } else {
        record = ReadStoredCatalogue(key);
      }
      if (record) records.emplace(record->hotVersion, std::make_pair(key, *record));
    }
    // The kept versions are the `keep` highest numbers among the records; the live catalogue is
    // kept whatever its number.
    std::set<std::string> named = FilesNamedBy(*live, options_.names);
    std::set<std::string> all_records;
    for (const auto& [version, record] : records) all_records.insert(record.first);
    std::set<std::string> kept_records = {
        CatalogueRecordName(options_.names, report_.catalogueSha256)};
    std::set<std::int32_t> versions;
    for (const auto& [version, record] : records) {
      if (versions.size() == static_cast<std::size_t>(keep) && !versions.contains(version)) {
        break;
      }
      versions.insert(version);
      kept_records.insert(record.first);
      auto files = FilesNamedBy(record.second, options_.names);
      named.insert(files.begin(), files.end());
    }
    std::set<std::string> named_stems;
    for (const auto& file : named) named_stems.insert(std::string(StemOf(file)));
    std::vector<std::string> doomed;
    for (const auto& key : keys) {
      std::string name = fs::path(key).filename().string();
      PublishStage stage = StageOf(name, options_.names);
      bool remove = false;
      if (key != name) {
        remove = false;  // nothing of ours lives in a subfolder
      } else if (stage == PublishStage::Content) {
        remove = !named.contains(name) && !IsPatchToward(name, named_stems);
      } else if (stage == PublishStage::Records && StemOf(name) == catalogue_stem) {
        remove = all_records.contains(key) && !kept_records.contains(key);
      }
      if (remove) doomed.push_back(key);
    }
    std::sort(doomed.begin(), doomed.end());
    for (const auto& key : doomed) {
      report_.actions.push_back({.kind = PublishAction::Kind::Remove,
                                 .key = key,
                                 .stage = StageOf(key, options_.names),
                                 .size = 0,
                                 .cacheControl = {}});
    }
    if (options_.dryRun) return;
    engine::ParallelFor(doomed.size(), Threads(options_), [&](std::size_t i) {
      WithRetries(options_, [&] { store_.Remove(doomed[i]); });
    });
  }

  // A patch "OLD-NEW.zst" serves clients moving to bundle NEW; it stays while NEW is named.
  static bool IsPatchToward(const std::string& name, const std::set<std::string>& stems) {
    auto dash = name.find('-');
    if (dash == std::string::npos) return false;
    std::string target(StemOf(std::string_view(name).substr(dash + 1)));
    return stems.contains(target);
  }

  fs::path root_;
  engine::ObjectStore& store_;
  const PublishOptions& options_;
  std::vector<LocalFile> files_;
  QH::AceAbCfg catalogue_;
  PublishProgress progress_;
  PublishReport report_;
};

}  // namespace

std::string CatalogueRecordName(const RemoteRootNames& names, const std::string& sha256) {
  return QH::DigestFileName(names.catalogue, sha256);
}

PublishReport Publish(const fs::path& root, engine::ObjectStore& store,
                      const PublishOptions& options) {
  return Publisher(root, store, options).Run();
}

}  // namespace qm::tools
