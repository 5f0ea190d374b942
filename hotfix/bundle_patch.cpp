#include "hotfix/bundle_patch.h"

#include <strings.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <system_error>

#include "crypto/sha256.h"
#include "crypto/xxtea.h"
#include "engine/content_digest.h"
#include "engine/delta_patch.h"
#include "engine/directory_names.h"
#include "engine/hex.h"
#include "engine/log.h"
#include "engine/mapped_file.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "engine/safe_write.h"
#include "engine/thread_pool.h"
#include "engine/web_request.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/remote_root.h"
#include "keyed/ab_name_config.h"
#include "keyed/md5_helper.h"
#include "strings/const_strings.h"
#include "strings/main_const.h"

namespace QuillmereMain::AceHotFix::internal {

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// What a file looked like when it was last read, so that an unchanged file is not read again.
struct FileState {
  bool exists = false;
  fs::file_time_type modified;
  std::uintmax_t size = 0;

  // Any error gives a state whose exists is false, so an absent file compares equal to itself from
  // one look to the next and is not tried again.
  static FileState Of(const fs::path& path) {
    std::error_code error;
    FileState state;
    state.size = fs::file_size(path, error);
    if (error) return {};
    state.modified = fs::last_write_time(path, error);
    state.exists = !error;
    return state;
  }
  // Compares existence, time and size, not content: a replaced file is noticed by its new time or
  // size.
  bool operator==(const FileState&) const = default;
};

// The last complete catalogue and the patch index, each read again only when its file changed.
template <class Record>
struct Cached {
  fs::path path;
  FileState state;
  // Set once the path has been looked at, even if no record came of it, so that an absent or
  // undecodable file is not tried again until its state changes.
  bool read = false;
  std::optional<Record> record;
};

Cached<AceAbCfg> lastCatalogue;
Cached<PatchIndex> patchIndex;
// A test binary runs many starts in one process; each begins with what a fresh process holds.
[[maybe_unused]] const bool kResetWithTheProcess = engine::OnProcessReset([] {
  lastCatalogue = {};
  patchIndex = {};
});

const AceAbCfg* LastCatalogue() {
  fs::path path = AceHotFixResManager::HotFixLastCfgPath();
  FileState state = FileState::Of(path);
  if (!lastCatalogue.read || lastCatalogue.path != path || !(lastCatalogue.state == state)) {
    // The new state is stored before loading, so that a Load that throws leaves an empty record
    // already marked as read.
    lastCatalogue = {path, state, true, std::nullopt};
    try {
      if (state.exists) lastCatalogue.record = AceAbCfg::Load(path);
    } catch (const std::exception&) {
      // Start-up reports a last catalogue that does not decode; here it only means no patches.
    }
  }
  return lastCatalogue.record ? &*lastCatalogue.record : nullptr;
}

const PatchIndex* Index() {
  fs::path path = BundlePatch::HotFixCurIndexPath();
  FileState state = FileState::Of(path);
  // Returning here on an unchanged file, with or without a record, is what keeps the log lines
  // below to one for each state.
  if (patchIndex.read && patchIndex.path == path && patchIndex.state == state) {
    return patchIndex.record ? &*patchIndex.record : nullptr;
  }
  patchIndex = {path, state, true, std::nullopt};
  if (!state.exists) {
    engine::Log::Info("no patch index at " + path.string() + ": changed bundles come whole");
    return nullptr;
  }
  try {
    patchIndex.record = PatchIndex::Load(path);
  } catch (const std::exception& error) {
    engine::Log::Warning("the patch index " + path.string() + " does not decode (" + error.what() +
                         "): changed bundles come whole");
  }
  return patchIndex.record ? &*patchIndex.record : nullptr;
}

// The local places that may hold an earlier version's file.
std::vector<fs::path> OldCopyDirectories() {
  // The order is the order of preference, since WholeOldCopy takes the first match. A streaming
  // folder given as a URL cannot be reached with file functions and is left out.
  std::vector<fs::path> dirs = {AceHotFixResManager::HotFixCurDir(),
                                AceHotFixResManager::HotFixLastDir()};
  std::string streaming = AceHotFixResManager::StreamingDir();
  if (streaming.find("://") == std::string::npos) dirs.emplace_back(streaming);
  return dirs;
}

// Whole means the catalogue's size and nothing more. An old copy with the right size but changed
// content still gets a plan, and shows itself only when the patch is applied.
std::optional<fs::path> WholeOldCopy(const AceAbInfo& old) {
  for (const fs::path& dir : OldCopyDirectories()) {
    fs::path file = dir / (old.md5 + MainConst::bundleExt());
    FileState state = FileState::Of(file);
    if (state.exists && static_cast<std::int64_t>(state.size) == old.size) return file;
  }
  return std::nullopt;
}

// Used where the caller has no listing of the package; it costs one file test for each entry.
bool ShipsInPackage(const AceHotFixResManager::AbInfo& info) {
  std::string streaming = AceHotFixResManager::StreamingDir();
  if (streaming.find("://") != std::string::npos) return false;
  return fs::exists(fs::path(streaming) / (info.md5 + MainConst::bundleExt()));
}

bool IsMd5Stem(const std::string& stem) {
  if (stem.size() != 32) return false;
  for (char c : stem) {
    // The cast matters because isxdigit is undefined for negative values, which a plain char can
    // hold. Both letter cases are accepted.
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// The result is the entry's file: its size, and its catalogue digests (the SHA-256 where there
// is one), or for catalogues without digests its MD5 where the stem is one (pack names every
// file by it; other stems say nothing about the content, and the frame's checksum still holds).
void CheckResult(const AceHotFixResManager::AbInfo& info, std::span<const std::uint8_t> bytes) {
  if (static_cast<std::int64_t>(bytes.size()) != info.length) {
    throw engine::PatchError("the result has " + std::to_string(bytes.size()) +
                             " bytes, the catalogue says " + std::to_string(info.length));
  }
  const engine::ContentExpectation expected = info.Expected();
  const engine::DigestKinds kinds = expected.kinds();
  if (kinds.xxh128 || kinds.sha256) {
    // The catalogue's digests, where it lists them, are the check every arrival passes.
    engine::ContentDigest digest(kinds);
    digest.Update(bytes);
    std::string mismatch = expected.Mismatch("the result", bytes.size(), digest);
    if (!mismatch.empty()) throw engine::PatchError(mismatch);
    return;
  }
  if (!IsMd5Stem(info.md5)) return;
  auto digest = qm::Md5Digest(bytes);
  std::string text = engine::HexText(digest);
  if (strncasecmp(text.c_str(), info.md5.c_str(), text.size()) != 0) {
    throw engine::PatchError("the result's MD5 is " + text + ", not its stem");
  }
}

// XXTEA ciphertext length of an `n`-byte plaintext: padded words and the length word.
std::uint64_t CiphertextSize(std::uint64_t n) {
  // 5 bytes pad to 8 and give 12, and so do 8 bytes. Four plaintext sizes share each ciphertext
  // size, so a match here is only an early test and CheckResult still has to follow.
  return (n + 3) / 4 * 4 + 4;
}

// All that the worker step needs, gathered before the download starts and kept alive by the
// callbacks that share it. The key stays unset for a patch that is not made between plaintexts.
struct Job {
  BundlePatch::AbInfoRef info;
  BundlePatch::Plan plan;
  fs::path patchFile;
  fs::path destination;
  QuillmereAbNameConfig::Key key;
};

void ApplyPlain(const Job& job, std::span<const std::uint8_t> patch) {
  // Tested before the output is mapped, because the output is created with the size that the patch
  // itself states.
  if (engine::PatchedSize(patch) != static_cast<std::uint64_t>(job.info->length)) {
    throw engine::PatchError("the patch rebuilds " + std::to_string(engine::PatchedSize(patch)) +
                             " bytes, the catalogue says " + std::to_string(job.info->length));
  }
  engine::MappedFile old(job.plan.oldFile);
  engine::MappedOutputFile output(job.destination, engine::PatchedSize(patch));
  engine::ApplyPatch(old.bytes(), patch, output.bytes());
  CheckResult(*job.info, output.bytes());
  // Comes last on purpose: if patching or CheckResult throws, the output is never committed and
  // the destination gets no unchecked bytes.
  output.Commit();
}

// XXTEA enciphers a file as one block, so both plaintexts are held whole here.
void ApplyBetweenPlaintexts(const Job& job, std::span<const std::uint8_t> patch) {
  if (!job.key) throw engine::PatchError("there is no main key to decrypt the old copy");
  std::uint64_t plainSize = engine::PatchedSize(patch);
  // Two sizes of different kinds: the patch states plaintext bytes, the catalogue the enciphered
  // file, so the first is converted before they are compared.
  if (CiphertextSize(plainSize) != static_cast<std::uint64_t>(job.info->length)) {
    throw engine::PatchError("the patch rebuilds " + std::to_string(plainSize) +
                             " plaintext bytes, which do not encrypt to the catalogue's size");
  }
  Bytes old = engine::ReadWholeFile(job.plan.oldFile);
  if (!QuillmereMainTea::DecryptInPlace(old, *job.key)) {
    throw engine::PatchError("the old copy does not decrypt with the main key");
  }
  // Sized beforehand, since ApplyPatch writes into the space it is given.
  Bytes plain(plainSize);
  engine::ApplyPatch(old, patch, plain);
  old = {};
  Bytes cipher = QuillmereMainTea::Encrypt(plain, *job.key);
  plain = {};
  // The catalogue describes the enciphered file, so the check runs on the cipher, and it runs
  // before an output file is opened at all.
  CheckResult(*job.info, cipher);
  engine::MappedOutputFile output(job.destination, cipher.size());
  // An empty vector may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!cipher.empty()) std::memcpy(output.bytes().data(), cipher.data(), cipher.size());
  output.Commit();
}

// The worker step: the empty text on success, else why the patch did not apply.
std::string Apply(const Job& job) {
  std::string failure;
  try {
    engine::MappedFile patch(job.patchFile);
    // The cheap size test comes before hashing, and both come before any patch byte is
    // interpreted.
    if (static_cast<std::int64_t>(patch.bytes().size()) != job.plan.patch.size) {
      throw engine::PatchError("the patch has " + std::to_string(patch.bytes().size()) +
                               " bytes, the index says " + std::to_string(job.plan.patch.size));
    }
    if (qm::Sha256Hex(patch.bytes()) != job.plan.patch.sha256) {
      throw engine::PatchError("the patch's SHA-256 digest is not the index's");
    }
    if (job.plan.patch.betweenPlaintexts()) {
      ApplyBetweenPlaintexts(job, patch.bytes());
    } else {
      ApplyPlain(job, patch.bytes());
    }
  } catch (const std::exception& error) {
    failure = error.what();
    // Empty text means success to the caller, so an exception without a message needs words of its
    // own.
    if (failure.empty()) failure = "unknown failure";
  }
  // Runs on success and on failure alike. The mapping of the patch ended with the try block, so
  // the file is closed by now, and a failed removal does not change the outcome.
  std::error_code ignored;
  fs::remove(job.patchFile, ignored);
  return failure;
}

}  // namespace

std::string BundlePatch::IndexFileName() {
  return qm::GetString(kPatchIndexNameId);
}

std::string BundlePatch::HotFixCurIndexPath() {
  return (fs::path(AceHotFixResManager::HotFixCurDir()) / IndexFileName()).string();
}

std::optional<BundlePatch::Plan> BundlePatch::Find(const AceHotFixResManager::AbInfo& info) {
  return Finder(nullptr)(info);
}

// Both pointers are borrowed: the listing must outlive the Finder, and the catalogue is looked up
// once, here, and not again for each entry.
BundlePatch::Finder::Finder(const engine::DirectoryNames* package)
    : package_(package), last_(LastCatalogue()) {}

std::optional<BundlePatch::Plan> BundlePatch::Finder::operator()(
    const AceHotFixResManager::AbInfo& info) {
  if (last_ == nullptr) return std::nullopt;
  const AceAbInfo* old = last_->FindAb(info.name);
  // An equal stem means the file did not change between the catalogues. The old stem is about to
  // be joined to directory paths, so it has to be a plain file stem.
  if (old == nullptr || old->md5 == info.md5 || !IsPlainFileStem(old->md5)) return std::nullopt;
  // A bundle that ships in the package is copied from there, which costs no transfer at all.
  bool shipped = package_ != nullptr ? package_->contains(info.md5 + MainConst::bundleExt())
                                     : ShipsInPackage(info);
  if (shipped) return std::nullopt;
  std::optional<fs::path> oldFile = WholeOldCopy(*old);
  if (!oldFile) return std::nullopt;
  // An unset index_ means not looked up yet, a null inside it means there is no usable index.
  // Waiting until an entry gets this far avoids a log line about the index when no bundle could
  // use it.
  if (!index_) index_ = Index();
  const PatchIndex* index = *index_;
  if (index == nullptr) return std::nullopt;
  const PatchIndex::Entry* patch = index->Find(old->md5, info.md5);
  if (patch == nullptr) return std::nullopt;
  // The entry is copied, so the plan stays good when the index cache is filled again.
  return Plan{*patch, *oldFile};
}

std::shared_ptr<engine::WebRequest> BundlePatch::Start(const AbInfoRef& info, const Plan& plan,
                                                       const std::string& rootUrl,
                                                       const std::string& savePath,
                                                       std::function<void(bool)> onDone) {
  auto job = std::make_shared<Job>();
  job->info = info;
  job->plan = plan;
  job->destination = fs::path(savePath) / (info->md5 + MainConst::bundleExt());
  // A transfer-temporary name, so that a start after a crash removes a patch left behind.
  job->patchFile = engine::TemporaryPathBeside(job->destination);
  if (plan.patch.betweenPlaintexts()) job->key = QuillmereAbNameConfig::mainTeaKey();
  auto sender = engine::Player::Current().dispatcher().sender();
  auto report = [info, from = plan.patch.from, onDone](const std::string& failure) {
    if (!failure.empty()) {
      engine::Log::Warning("bundle " + info->name + ": the patch from " + from +
                           " did not apply (" + failure + "); fetching the whole file");
    }
    if (onDone) onDone(failure.empty());
  };
  std::string url = JoinUrl(rootUrl, plan.patch.file);
  engine::ContentExpectation expected;
  if (plan.patch.size >= 0) expected.size = static_cast<std::uint64_t>(plan.patch.size);
  return AceHotFixDownloadManager::Download(
      url, job->patchFile.string(),
      [job, sender, report, url](bool fetched) {
        if (!fetched) {
          report("cannot fetch " + url);
          return;
        }
        engine::ThreadPool::QueueUserWorkItem([job, sender, report] {
          std::string failure = Apply(*job);
          try {
            sender.Send([report, failure] { report(failure); });
          } catch (const std::runtime_error&) {
            // The player is gone; nobody waits for the outcome any more.
          }
        });
      },
      expected);
}

}  // namespace QuillmereMain::AceHotFix::internal
