#include "engine/kept_partial.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

#include "engine/log.h"
#include "engine/process_state.h"
#include "engine/safe_write.h"

namespace engine {

namespace {

namespace fs = std::filesystem;

// Both end in the safe writer's temporary mark, so every reader of a directory passes them by.
constexpr std::string_view kPartialSuffix = ".part-kept";
constexpr std::string_view kRecordSuffix = ".part-kept.record";
// A record is a few hundred bytes; a longer one is not ours.
constexpr std::uintmax_t kMaxRecordBytes = 8 * 1024;
constexpr int kRecordFormat = 1;

bool EndsWith(const std::string& text, std::string_view suffix) {
  return text.size() > suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A validator goes into a request header line, so a record that could add another line, or
// anything that is not printable text, is refused.
bool IsHeaderText(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
  });
}

bool IsSha256Text(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::uint64_t SizeOrZero(const fs::path& path) {
  std::error_code error;
  auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

bool IsThere(const fs::path& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

std::mutex claims_mutex;
std::set<std::string> claimed;
const bool claims_reset = OnProcessReset([] {
  std::lock_guard lock(claims_mutex);
  claimed.clear();
});

struct Claim {
  explicit Claim(std::string claimedKey) : key(std::move(claimedKey)) {}
  ~Claim() {
    std::lock_guard lock(claims_mutex);
    claimed.erase(key);
  }
  Claim(const Claim&) = delete;
  Claim& operator=(const Claim&) = delete;
  std::string key;
};

}  // namespace

fs::path KeptPartialPath(const fs::path& destination) {
  return destination.parent_path() /
         (destination.filename().string() + std::string(kPartialSuffix));
}

fs::path KeptPartialRecordPath(const fs::path& destination) {
  return destination.parent_path() / (destination.filename().string() + std::string(kRecordSuffix));
}

std::optional<std::string> KeptPartialOwner(const std::string& fileName) {
  for (std::string_view suffix : {kRecordSuffix, kPartialSuffix}) {
    if (EndsWith(fileName, suffix)) return fileName.substr(0, fileName.size() - suffix.size());
  }
  return std::nullopt;
}

bool IsKeptPartialValidator(const std::string& validator) {
  return IsHeaderText(validator);
}

bool MayKeepPartial(const std::string& url, const ContentExpectation& expected) {
  bool network = url.starts_with("http://") || url.starts_with("https://");
  return network && expected.size && *expected.size > 0 && IsSha256Text(expected.sha256);
}

void WriteKeptPartialRecord(const fs::path& destination, const KeptPartialRecord& record,
                            const std::shared_ptr<FileBackend>& files) {
  nlohmann::json json = {{"keptPartial", kRecordFormat},
                         {"url", record.url},
                         {"size", record.size},
                         {"sha256", record.sha256},
                         {"validator", record.validator}};
  std::string text = json.dump();
  // Written whole and renamed into place, but not synced: the partial's own bytes are not synced
  // either, a kill keeps both in the page cache, and a record that a power cut loses or tears
  // only costs the download again, since the whole file is still checked before it lands. Two
  // syncs per large file on the transfer's thread would cost more than the SHA-256 of its bytes.
  const fs::path path = KeptPartialRecordPath(destination);
  const fs::path temporary = TemporaryPathBeside(path);
  try {
    auto file =
        files->OpenForWrite(temporary, FileBackend::OpenMode::Truncate, FileBackend::kShared);
    file->Append({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    file->Close();
    files->Rename(temporary, path);
  } catch (...) {
    files->Remove(temporary);
    throw;
  }
}

std::optional<KeptPartialRecord> ReadKeptPartialRecord(const fs::path& destination) {
  fs::path path = KeptPartialRecordPath(destination);
  std::error_code error;
  auto status = fs::symlink_status(path, error);
  if (!fs::is_regular_file(status) || SizeOrZero(path) > kMaxRecordBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return std::nullopt;
  auto format = json.find("keptPartial");
  auto url = json.find("url");
  auto size = json.find("size");
  auto sha256 = json.find("sha256");
  auto validator = json.find("validator");
  if (format == json.end() || *format != kRecordFormat || url == json.end() || !url->is_string() ||
      size == json.end() || !size->is_number_unsigned() || sha256 == json.end() ||
      !sha256->is_string() || validator == json.end() || !validator->is_string()) {
    return std::nullopt;
  }
  KeptPartialRecord record{url->get<std::string>(), size->get<std::uint64_t>(),
                           sha256->get<std::string>(), validator->get<std::string>()};
  if (!IsHeaderText(record.url) || record.size == 0 || !IsSha256Text(record.sha256) ||
      !IsKeptPartialValidator(record.validator)) {
    return std::nullopt;
  }
  return record;
}

void RemoveKeptPartial(const fs::path& destination, FileBackend& files) {
  files.Remove(KeptPartialRecordPath(destination));
  files.Remove(KeptPartialPath(destination));
}

std::optional<KeptPartialStart> ContinuableKeptPartial(const fs::path& destination,
                                                       const std::string& url,
                                                       const ContentExpectation& expected,
                                                       FileBackend& files) {
  fs::path partial = KeptPartialPath(destination);
  bool record_there = IsThere(KeptPartialRecordPath(destination));
  if (!record_there && !IsThere(partial)) return std::nullopt;
  std::error_code error;
  bool partial_is_file = fs::is_regular_file(fs::symlink_status(partial, error));
  std::uint64_t bytes = partial_is_file ? SizeOrZero(partial) : 0;
  auto record = record_there ? ReadKeptPartialRecord(destination) : std::nullopt;
  bool matches = record && record->url == url && expected.size && record->size == *expected.size &&
                 record->sha256 == expected.sha256;
  if (matches && bytes > 0 && bytes < record->size) {
    return KeptPartialStart{bytes, record->validator};
  }
  // A record with no bytes to go with it (or bytes that already fill the file) says nothing
  // worth a warning; one that cannot be read, or names another file, is worth one.
  if (record_there && bytes > 0 && !matches) {
    Log::Warning("the kept partial download " + partial.string() +
                 (record ? " is of another file than " + url : " has a damaged record") +
                 "; it is removed and the file fetched from its start");
  }
  RemoveKeptPartial(destination, files);
  return std::nullopt;
}

std::shared_ptr<void> ClaimKeptPartial(const fs::path& destination) {
  std::string key = destination.lexically_normal().string();
  std::lock_guard lock(claims_mutex);
  if (!claimed.insert(key).second) return nullptr;
  return std::make_shared<Claim>(std::move(key));
}

void RemoveTransferLeftovers(const fs::path& dir) {
  auto files = CurrentFileBackend();
  std::vector<fs::path> temporaries;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    std::error_code ignored;
    if (entry.is_regular_file(ignored) && IsSafeWriteTemporary(entry.path())) {
      temporaries.push_back(entry.path());
    }
  }
  for (const auto& path : temporaries) {
    std::string name = path.filename().string();
    auto owner = KeptPartialOwner(name);
    if (!owner) {
      files->Remove(path);
      continue;
    }
    fs::path destination = dir / *owner;
    if (EndsWith(name, kRecordSuffix)) {
      // Judged with its partial; one left alone is of no use.
      if (!IsThere(KeptPartialPath(destination))) files->Remove(path);
      continue;
    }
    bool record_there = IsThere(KeptPartialRecordPath(destination));
    bool sound = record_there && ReadKeptPartialRecord(destination).has_value();
    if (sound && !IsThere(destination)) continue;
    if (record_there && !sound) {
      Log::Warning("the kept partial download " + path.string() +
                   " has a damaged record; it is removed");
    }
    RemoveKeptPartial(destination, *files);
  }
}

}  // namespace engine
