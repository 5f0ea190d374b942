#include "hotfix/hot_fix_updater.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <utility>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/catalogue_envelope.h"
#include "catalogue/catalogue_signature.h"
#include "catalogue/catalogue_validator.h"
#include "engine/directory_names.h"
#include "engine/file_backend.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/receive_rate_limit.h"
#include "engine/safe_write.h"
#include "engine/task.h"
#include "engine/web_request.h"
#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/ace_hot_fix_host.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/base_set.h"
#include "hotfix/bundle_patch.h"
#include "hotfix/remote_root.h"
#include "hotfix/stall_watch.h"
#include "hotfix/transfer_plan.h"
#include "hotfix/version_floor.h"
#include "strings/main_const.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;

namespace fs = std::filesystem;

namespace {

using AbInfoRef = AceHotFixResManager::AbInfoRef;
using DownloadingInfo = AceHotFixDownloadManager::DownloadingInfo;

// One bundle file of the job: where it is in its walk over the roots and passes.
struct FileJob {
  AbInfoRef info;
  std::size_t root = 0;
  int pass = 0;
  double notBefore = 0;
  std::shared_ptr<DownloadingInfo> record;  // the transfer in flight, if any
  StallWatch stall;
  std::optional<bool> outcome;  // set by the transfer's callback
  std::int64_t planned = 0;     // bytes it should cost: its patch's size where one is offered
  bool held = false;            // aborted by Pause: it goes back to the queue, no failure counted
  TransferWay way = TransferWay::Whole;  // how it is planned to come
};

}  // namespace

struct HotFixUpdater::State {
  HotFixUpdater::Options options;
  std::function<void(const HotFixUpdater::Progress&)> onProgress;
  std::function<void(const HotFixUpdater::Result&)> onComplete;
  std::function<void(const HotFixUpdater::CheckResult&)> onChecked;
  HotFixUpdater::Result result;
  HotFixUpdater::CheckResult check;
  HotFixUpdater::Progress progress;
  bool begun = false;
  bool checked = false;
  bool downloading = false;
  bool autoDownload = false;  // Begin: the download follows the check
  bool paused = false;
  bool done = false;
  bool cancelled = false;
  // The last failure said, for the outcome's root and text, and each file's last failure.
  std::string lastFailedRoot;
  std::string lastFailure;
  std::map<std::string, std::pair<std::string, std::string>> fileFailures;
  std::deque<std::shared_ptr<FileJob>> waiting;
  std::vector<std::shared_ptr<FileJob>> inFlight;
  std::deque<std::pair<double, std::int64_t>> samples;
  // What the files cost: patch or catalogue sizes, corrected as each arrives (0 for no size).
  std::int64_t plannedTotal = 0;

  double BackOff(int pass) const {
    return options.backOffSeconds * std::pow(2.0, static_cast<double>(pass - 1));
  }
  void Fail(const std::string& root, const std::string& what) {
    result.failures.push_back(root + ": " + what);
    lastFailedRoot = root;
    lastFailure = what;
  }
  void AbortInFlight() {
    for (const auto& file : inFlight) {
      if (file->record && file->record->Request) file->record->Request->Abort();
    }
  }
};

namespace {

using State = HotFixUpdater::State;

// Asks for the file only if it changed since the answer `validator` recorded.
void AskConditionally(engine::WebRequest& request, const CatalogueValidator& validator) {
  if (!validator.entityTag.empty()) request.SetRequestHeader("If-None-Match", validator.entityTag);
  if (!validator.lastModified.empty()) {
    request.SetRequestHeader("If-Modified-Since", validator.lastModified);
  }
}

// The patch index beside a freshly fetched catalogue, from the same root. The one of an earlier
// catalogue goes first; a root without an index (or a failed fetch) means whole files.
engine::Task FetchPatchIndex(std::shared_ptr<State> state, std::string root) {
  const fs::path target = BundlePatch::HotFixCurIndexPath();
  std::error_code ignored;
  fs::remove(target, ignored);
  auto request = engine::WebRequest::Get(JoinUrl(root, BundlePatch::IndexFileName()));
  request->SetDestination(target);
  request->LimitBody(engine::Player::Current().settings().maxCatalogueBytes);
  request->SendWebRequest();
  co_await request;
  if (state->cancelled || request->succeeded()) co_return;
  if (request->result() != engine::WebRequestResult::ProtocolError) {
    state->Fail(root, "patch index: " + request->error());
  }
}

// What became of the signature fetched beside a catalogue.
struct FetchedSignature {
  bool answered = false;  // the root answered (with the file, or that it has none)
  std::optional<std::vector<std::uint8_t>> bytes;
};

// The catalogue check on one root: the fetched catalogue, and the signature fetched beside it,
// are checked before they replace the current ones. Sets `answered` when the root answered with
// a usable catalogue or a 304.
engine::Task CheckCatalogueOn(std::shared_ptr<State> state, std::string root, bool* answered) {
  const fs::path target = AceHotFixResManager::HotFixCurCfgPath();
  fs::path staging = target;
  staging += ".fetched";
  const std::string url = JoinUrl(root, AceHotFixResManager::HotCfgFile());
  int attempts = std::max<std::int32_t>(1, state->options.retry);
  for (int attempt = 0; attempt < attempts && !state->cancelled; ++attempt) {
    auto request = engine::WebRequest::Get(url);
    request->SetDestination(staging);
    request->LimitBody(engine::Player::Current().settings().maxCatalogueBytes);
    auto validator = CatalogueValidator::Load(target);
    // A catalogue in place that is refused must not be kept by a 304: it is fetched whole.
    bool keepable = !CatalogueSignatureRequired() || CatalogueSignatureProblem(target).empty();
    if (validator && validator->url == url && keepable) {
      AskConditionally(*request, *validator);
    }
    request->SendWebRequest();
    co_await request;
    if (state->cancelled) co_return;
    if (request->notModified()) {
      state->result.catalogueRoot = root;
      state->result.catalogueNotModified = true;
      *answered = true;
      co_return;
    }
    if (!request->succeeded()) {
      state->Fail(root, "catalogue: " + request->error());
      if (request->result() == engine::WebRequestResult::ProtocolError) break;
      continue;
    }
    // A body that is no catalogue never replaces the one in use; another root may have a good one.
    std::string problem;
    try {
      auto fetched = AceAbCfg::Load(staging);
      if (!fetched) {
        problem = "the catalogue is empty";
      } else {
        fetched->Validate();
        // A catalogue that no start could take (a publisher's slip that the signature still
        // covers) would have the clean-up delete the installed game for it.
        std::string gaps;
        for (const auto& gap :
             FindCatalogueGaps(*fetched, AceHotFixResManager::BaseAbRes(), MainConst::_base())) {
          gaps += (gaps.empty() ? "" : "; ") + gap.Text();
        }
        if (!gaps.empty()) problem = "the catalogue cannot start the game: " + gaps;
      }
    } catch (const std::exception& error) {
      problem = std::string("the catalogue does not decode: ") + error.what();
    }
    if (!problem.empty()) {
      std::error_code ignored;
      fs::remove(staging, ignored);
      engine::Log::Error("the catalogue " + url + " is not used: " + problem +
                         "; the one in use stays");
      state->Fail(root, problem);
      break;
    }
    // Only a new catalogue costs the signature's request; a 304 keeps the pair in place.
    FetchedSignature signature;
    {
      auto fetch = engine::WebRequest::Get(JoinUrl(root, CatalogueSignatureFileName()));
      fetch->SetDestination(FetchedCatalogueSignatureFile(target));
      fetch->SendWebRequest();
      co_await fetch;
      if (state->cancelled) co_return;
      signature.bytes = TakeFetchedCatalogueSignature(target);
      if (fetch->succeeded()) {
        signature.answered = true;
      } else if (fetch->result() == engine::WebRequestResult::ProtocolError) {
        signature.answered = true;  // the root has no signature
        signature.bytes.reset();
      } else {
        state->Fail(root, "catalogue signature: " + fetch->error());
      }
    }
    if (!signature.answered) {
      std::error_code ignored;
      fs::remove(staging, ignored);
      continue;
    }
    std::string unsigned_;
    try {
      unsigned_ = CatalogueSignatureProblem(engine::ReadWholeFile(staging), signature.bytes);
    } catch (const std::exception& error) {
      unsigned_ = std::string("it cannot be read back: ") + error.what();
    }
    if (!unsigned_.empty()) {
      if (CatalogueSignatureRequired()) {
        // Refused: the catalogue in use, its signature and its validator all stay.
        std::error_code ignored;
        fs::remove(staging, ignored);
        engine::Log::Error("the catalogue " + url + " is refused: " + unsigned_ +
                           "; the one in use stays");
        state->Fail(root, "the catalogue is refused: " + unsigned_);
        break;
      }
      engine::Log::Warning("the catalogue " + url + " is used although " + unsigned_);
    }
    // The signature lands first: a kill before the catalogue follows leaves a pair that does not
    // verify, which the next start treats as no catalogue and the next check fetches whole.
    auto files = engine::CurrentFileBackend();
    LandCatalogueSignature(target, signature.bytes, files);
    // The staged catalogue is already synced; its new name is made durable before anything
    // (the validator record, the registry, the game) builds on it.
    files->Rename(staging, target);
    try {
      files->SyncDirectory(target.parent_path());
    } catch (const engine::FileWriteError&) {
      // The file is whole under its name; a power loss could only bring the old catalogue back.
    }
    try {
      CatalogueValidator::Save(target, url, request->entityTag(), request->lastModified());
    } catch (const fs::filesystem_error& error) {
      // Without the record the next check is a full fetch, nothing worse.
      CatalogueValidator::Drop(target);
      state->Fail(root, std::string("keeping the catalogue's validator: ") + error.what());
    }
    state->result.catalogueRoot = root;
    *answered = true;
    auto index = AceHotFixDownloadManager::Host()->StartCoroutine(FetchPatchIndex(state, root));
    co_await index;
    co_return;
  }
}

// Whether a failed request is worth repeating on the same root: no answer at all, or a server
// error (5xx). A 4xx is the root's answer, and bytes that are not the expected ones will not
// become so by asking again.
bool Transient(const engine::WebRequest& request) {
  if (request.result() == engine::WebRequestResult::ConnectionError) return true;
  return request.result() == engine::WebRequestResult::ProtocolError &&
         request.responseCode() >= 500;
}

bool NotFound(const engine::WebRequest& request) {
  return request.result() == engine::WebRequestResult::ProtocolError &&
         (request.responseCode() == 404 || request.responseCode() == 410);
}

// What one root answered for its envelope.
struct RootEnvelope {
  std::string root;
  bool answered = false;  // a body, a 404, or an answer that ends the asking
  bool missing = false;   // a 404: the root has no envelope
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<CatalogueEnvelope> envelope;  // set once judged valid
  bool notModified = false;  // a 304: `bytes` are the envelope in place, judged like any other
  std::string entityTag;     // the answer's validators, kept with the envelope once it lands
  std::string lastModified;
};

// Fetches one root's envelope, cut off once it passes kLargestEnvelope (a failure that ends the
// asking, like any other answer that is no envelope), with `retry` attempts for transient ones.
engine::Task FetchEnvelope(std::shared_ptr<State> state, std::shared_ptr<RootEnvelope> out) {
  const std::string url = JoinUrl(out->root, CatalogueSignatureFileName());
  const fs::path kept = CatalogueSignatureFile(AceHotFixResManager::HotFixCurCfgPath());
  int attempts = std::max<std::int32_t>(1, state->options.retry);
  for (int attempt = 0; attempt < attempts && !state->cancelled; ++attempt) {
    auto request = engine::WebRequest::Get(url);
    request->LimitBody(kLargestEnvelope);
    // Asked conditionally, an unchanged envelope costs a 304 that a cache can answer from its
    // copy once it has revalidated it; the one in place is then judged as a fetched one would be.
    auto validator = CatalogueValidator::Load(kept);
    if (validator && validator->url == url) {
      AskConditionally(*request, *validator);
    }
    request->SendWebRequest();
    co_await request;
    if (state->cancelled) co_return;
    if (request->notModified()) {
      try {
        out->bytes = engine::ReadWholeFile(kept);
        out->notModified = true;
        out->answered = true;
        co_return;
      } catch (const fs::filesystem_error&) {
        // The envelope in place went meanwhile: asked again without validators.
        CatalogueValidator::Drop(kept);
        continue;
      }
    }
    if (request->succeeded()) {
      out->answered = true;
      out->bytes = request->data();
      out->entityTag = request->entityTag();
      out->lastModified = request->lastModified();
      co_return;
    }
    if (NotFound(*request)) {
      out->answered = true;
      out->missing = true;
      co_return;
    }
    state->Fail(out->root, "envelope: " + request->error());
    if (!Transient(*request)) {
      out->answered = true;
      co_return;
    }
  }
}

// Fetches the file `plainName` that `file` describes from `root` into `staging`: under its digest
// name first, under its plain name where the root has no such name. The body is bounded by the
// envelope's size and its SHA-256 is taken as it streams, as a bundle's is: bytes other than the
// envelope's fail the transfer before any rename, and `check` sees only the envelope's file and
// may refuse it too. Sets `*landed` when the file is at `staging`.
engine::Task FetchEnvelopedFile(std::shared_ptr<State> state, std::string root,
                                std::string plainName, EnvelopedFile file, fs::path staging,
                                std::function<void(const fs::path&)> check, bool* landed) {
  int attempts = std::max<std::int32_t>(1, state->options.retry);
  for (const std::string& name : {DigestFileName(plainName, file.sha256), plainName}) {
    bool next_name = false;
    for (int attempt = 0; attempt < attempts && !state->cancelled && !next_name; ++attempt) {
      auto request = engine::WebRequest::Get(JoinUrl(root, name));
      request->SetDestination(staging);
      request->ExpectContent({.size = file.size, .sha256 = file.sha256});
      if (check) request->SetBodyCheck(check);
      request->SendWebRequest();
      co_await request;
      if (state->cancelled) co_return;
      if (request->succeeded()) {
        *landed = true;
        co_return;
      }
      if (NotFound(*request)) {
        next_name = true;
        continue;
      }
      state->Fail(root, name + ": " + request->error());
      if (!Transient(*request)) {
        // Bytes other than the envelope's: said once here where that refuses them; otherwise
        // the unsigned check that follows says why the file is taken.
        if (CatalogueSignatureRequired()) {
          engine::Log::Error(JoinUrl(root, name) + " is refused: " + request->error() +
                             "; the one in use stays");
        }
        co_return;
      }
    }
    if (!next_name) co_return;
  }
  state->Fail(root, plainName + ": the root has neither the file nor its digest name");
}

// Whether the file at `path` is the one `file` names.
bool IsEnvelopedFile(const fs::path& path, const EnvelopedFile& file) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || fs::file_size(path, error) != file.size) return false;
  try {
    return EnvelopedFileProblem(engine::ReadWholeFile(path), file, "").empty();
  } catch (const std::exception&) {
    return false;
  }
}

// Something other than a regular file (a directory, say) where a catalogue-like file lands would
// fail every update at its rename: it is moved aside under a name of its own, with one warning
// naming it. Nothing of it is read or removed.
void MoveAsideIfNoFile(const fs::path& path) {
  std::error_code error;
  auto status = fs::symlink_status(path, error);
  if (!fs::exists(status) || fs::is_regular_file(status)) return;
  fs::path aside = path;
  aside += ".not-a-file";
  for (int n = 2; fs::exists(fs::symlink_status(aside, error)); ++n) {
    aside = path;
    aside += ".not-a-file-" + std::to_string(n);
  }
  fs::rename(path, aside, error);
  engine::Log::Warning("the hot-fix file " + path.string() + " is not a regular file; " +
                       (error ? "it cannot be moved aside: " + error.message()
                              : "it is moved aside to " + aside.string()));
}

// Brings the current patch index in line with the envelope: the one it names, or none.
engine::Task LandPatchIndex(std::shared_ptr<State> state, std::string root,
                            CatalogueEnvelope envelope) {
  const fs::path target = BundlePatch::HotFixCurIndexPath();
  MoveAsideIfNoFile(target);
  std::error_code ignored;
  if (!envelope.patchIndex) {
    fs::remove(target, ignored);
    co_return;
  }
  if (IsEnvelopedFile(target, *envelope.patchIndex)) co_return;
  fs::remove(target, ignored);
  fs::path staging = target;
  staging += ".fetched";
  bool landed = false;
  auto fetch = AceHotFixDownloadManager::Host()->StartCoroutine(FetchEnvelopedFile(
      state, root, BundlePatch::IndexFileName(), *envelope.patchIndex, staging, {}, &landed));
  co_await fetch;
  // Without the index the bundles come whole: slower, never wrong.
  if (landed) engine::CurrentFileBackend()->Rename(staging, target);
}

// The catalogue check through envelopes: every root's envelope at once (roots that gave no answer
// are asked again after the back-off, for the job's passes), the highest valid version that the
// accepted floor allows, then its catalogue from a root whose envelope names the same one.
// Sets `*answered` when a catalogue was adopted or kept; `*fallBack` when no root offered a valid
// envelope and signatures are not required, so that the unsigned check runs instead.
engine::Task CheckEnvelopes(std::shared_ptr<State> state, bool* answered, bool* fallBack,
                            bool* refused) {
  const auto& roots = state->options.roots;
  std::vector<std::shared_ptr<RootEnvelope>> envelopes;
  for (const auto& root : roots) {
    envelopes.push_back(std::make_shared<RootEnvelope>());
    envelopes.back()->root = root;
  }
  int passes = std::max(1, state->options.passes);
  for (int pass = 0; pass < passes && !state->cancelled; ++pass) {
    if (pass > 0) {
      double until = engine::Time::time() + state->BackOff(pass);
      engine::WaitUntil backOff([until] { return engine::Time::time() >= until; });
      co_await backOff;
    }
    std::vector<engine::Handle<engine::Coroutine>> fetches;
    for (const auto& envelope : envelopes) {
      if (envelope->answered) continue;
      fetches.push_back(
          AceHotFixDownloadManager::Host()->StartCoroutine(FetchEnvelope(state, envelope)));
    }
    for (auto& fetch : fetches) co_await fetch;
    if (std::all_of(envelopes.begin(), envelopes.end(),
                    [](const auto& envelope) { return envelope->answered; })) {
      break;
    }
  }
  if (state->cancelled) co_return;

  const bool required = CatalogueSignatureRequired();
  auto floor = LoadVersionFloor();
  const std::int64_t now = EnvelopeClockNow();
  std::shared_ptr<RootEnvelope> best;
  for (const auto& each : envelopes) {
    // A root that answered counts as refusing, unless its having no envelope is allowed.
    if (each->answered && (!each->missing || required)) *refused = true;
    if (!each->bytes) {
      if (each->missing && !required) *fallBack = true;
      if (each->missing && required) {
        engine::Log::Error("the catalogue of " + each->root +
                           " is refused: its signature is missing; hot-fix version " +
                           std::to_string(AceHotFixResManager::HotFixVersion) + " stays installed");
        state->Fail(each->root, "the catalogue is refused: its signature is missing");
      }
      continue;
    }
    FetchedEnvelope fetched = JudgeFetchedEnvelope(*each->bytes, floor, each->root, now);
    const std::string& problem = fetched.Problem();
    if (!fetched.Adoptable()) {
      const std::string url = JoinUrl(each->root, CatalogueSignatureFileName());
      std::string installed = std::to_string(AceHotFixResManager::HotFixVersion);
      engine::Log::Error("the catalogue envelope " + url + " is refused: " + problem +
                         "; hot-fix version " + installed + " stays installed");
      state->Fail(each->root, "the envelope is refused: " + problem);
      // Only a root that offers no valid envelope at all is left to the unsigned check; a valid
      // one that would roll back or is stale stays refused whatever the rule.
      if (!fetched.judged.envelope && !required) *fallBack = true;
      continue;
    }
    each->envelope = std::move(fetched.judged.envelope);
    if (!best || each->envelope->hotVersion > best->envelope->hotVersion) best = each;
  }
  if (!best) co_return;
  *fallBack = false;
  const CatalogueEnvelope& chosen = *best->envelope;

  const fs::path target = AceHotFixResManager::HotFixCurCfgPath();
  for (const fs::path& path :
       {target, CatalogueSignatureFile(target), CatalogueValidator::PathFor(target),
        fs::path(AcceptedVersionFile())}) {
    MoveAsideIfNoFile(path);
  }
  auto files = engine::CurrentFileBackend();
  auto accept = [&](const std::string& root) {
    // The envelope lands first: a kill before the catalogue follows leaves a pair that does not
    // verify, which the next start treats as no catalogue and the next check fetches whole.
    LandCatalogueSignature(target, *best->bytes, files);
    if (!best->notModified) {
      try {
        CatalogueValidator::Save(CatalogueSignatureFile(target),
                                 JoinUrl(best->root, CatalogueSignatureFileName()), best->entityTag,
                                 best->lastModified);
      } catch (const fs::filesystem_error&) {
        // Without the record the next check fetches the envelope whole; nothing else is lost.
      }
    }
    state->result.catalogueRoot = root;
    *answered = true;
  };
  if (IsEnvelopedFile(target, chosen.catalogue)) {
    // The catalogue in place is the one a valid envelope names: nothing to fetch. Its envelope is
    // replaced, so that a renewed expiry is kept.
    accept(best->root);
    CatalogueValidator::Drop(target);
    state->result.catalogueNotModified = true;
  } else {
    fs::path staging = target;
    staging += ".fetched";
    // A catalogue that decodes, names no bundle twice and could start the game, or it never
    // replaces the one in use: a publisher's slip that the envelope still covers would have the
    // clean-up delete the installed game for it. The names are taken here, on the main thread.
    auto decodes = [baseSet = AceHotFixResManager::BaseAbRes(),
                    baseGroup = MainConst::_base()](const fs::path& part) {
      auto fetched = AceAbCfg::Load(part);
      if (!fetched) throw CatalogueError("the catalogue is empty");
      fetched->Validate();
      std::string gaps;
      for (const auto& gap : FindCatalogueGaps(*fetched, baseSet, baseGroup)) {
        gaps += (gaps.empty() ? "" : "; ") + gap.Text();
      }
      if (!gaps.empty()) throw CatalogueError("the catalogue cannot start the game: " + gaps);
    };
    std::vector<std::shared_ptr<RootEnvelope>> sources = {best};
    for (const auto& each : envelopes) {
      if (each != best && each->envelope && each->envelope->catalogue == chosen.catalogue) {
        sources.push_back(each);
      }
    }
    for (const auto& source : sources) {
      bool landed = false;
      auto fetch = AceHotFixDownloadManager::Host()->StartCoroutine(
          FetchEnvelopedFile(state, source->root, AceHotFixResManager::HotCfgFile(),
                             chosen.catalogue, staging, decodes, &landed));
      co_await fetch;
      if (state->cancelled) co_return;
      if (!landed) continue;
      accept(source->root);
      // The staged catalogue is already synced; its new name is made durable before anything
      // (the accepted version, the registry, the game) builds on it.
      files->Rename(staging, target);
      try {
        files->SyncDirectory(target.parent_path());
      } catch (const engine::FileWriteError&) {
        // The file is whole under its name; a power loss could only bring the old catalogue back.
      }
      CatalogueValidator::Drop(target);
      break;
    }
    if (!*answered) {
      // Where signatures are not required, a catalogue that is not the one its envelope names is
      // still taken by the unsigned check, with its warning.
      *fallBack = !required;
      co_return;
    }
  }
  try {
    RaiseVersionFloor(chosen);
  } catch (const engine::FileWriteError& error) {
    // Without the record a later check cannot refuse a rollback below this version; said, and
    // the update goes on.
    state->Fail(state->result.catalogueRoot,
                std::string("keeping the accepted version: ") + error.what());
  }
  auto index = AceHotFixDownloadManager::Host()->StartCoroutine(
      LandPatchIndex(state, state->result.catalogueRoot, chosen));
  co_await index;
}

// Rebuilds the registry from the current directory and closes the open bundles whose file is
// not the one the new registry names; true when the catalogue was adopted.
bool Adopt(State& state) {
  AceHotFixResManager::NameMap<std::pair<std::string, bool>> before;
  for (const auto& info : AceHotFixResManager::AbPathInfos) {
    before.emplace(info->name, std::make_pair(info->md5, info->ent));
  }
  std::int32_t version = -1;
  try {
    AceHotFixResManager::RefreshAbCfg(version, AceHotFixResManager::HotFixCurDir());
  } catch (const std::exception& error) {
    state.Fail(state.result.catalogueRoot, std::string("adopting the catalogue: ") + error.what());
    version = -1;
  }
  if (version < 0) {
    // The registry comes back from the last complete directory, as at start.
    try {
      std::int32_t last = -1;
      AceHotFixResManager::RefreshAbCfg(last, AceHotFixResManager::HotFixLastDir());
    } catch (const std::exception& error) {
      state.Fail(state.result.catalogueRoot,
                 std::string("rebuilding the registry from the last directory: ") + error.what());
    }
    return false;
  }
  AceHotFixResManager::HotFixVersion = version;
  state.result.version = version;
  std::vector<std::string> changed;
  for (const auto& [name, bundle] : AceHotFixResManager::LoadedAbRes) {
    const AbInfoRef* now = AceHotFixResManager::AbPathInfos.find(name);
    auto was = before.find(name);
    bool same = now != nullptr && was != before.end() && was->second.first == (*now)->md5 &&
                was->second.second == (*now)->ent;
    if (!same) changed.push_back(name);
  }
  std::sort(changed.begin(), changed.end());
  for (const auto& name : changed) AceHotFixResManager::UnLoadedAbRes(name);
  state.result.closed = std::move(changed);
  return true;
}

std::vector<AbInfoRef> Selection(const HotFixUpdater::Options& options) {
  std::vector<AbInfoRef> files;
  for (const auto& info : AceHotFixResManager::AbHotFixInfos) {
    bool chosen = options.groups.empty() || std::find(options.groups.begin(), options.groups.end(),
                                                      info->group) != options.groups.end();
    if (chosen) files.push_back(info);
  }
  return files;
}

std::string FileNameOf(const AceHotFixResManager::AbInfo& info) {
  return info.md5 + MainConst::bundleExt();
}

// What is local for every group of the registry in use, and how the download would bring what is
// missing (TransferPlan's rule, which the download follows).
std::vector<HotFixUpdater::GroupState> GroupStates() {
  std::vector<HotFixUpdater::GroupState> groups;
  auto stateOf = [&groups](const std::string& name) -> HotFixUpdater::GroupState& {
    for (auto& group : groups) {
      if (group.group == name) return group;
    }
    groups.push_back({.group = name});
    return groups.back();
  };
  for (const auto& info : AceHotFixResManager::AbPathInfos) stateOf(info->group);
  const TransferPlan plan = PlanBundleTransfers(AceHotFixResManager::AbHotFixInfos);
  for (const auto& file : plan.files) {
    auto& group = stateOf(file.group);
    group.complete = false;
    group.missing.Add(file.way, file.bytes, file.wholeBytes);
  }
  return groups;
}

void StartFile(const std::shared_ptr<State>& state, const std::shared_ptr<FileJob>& file) {
  file->outcome.reset();
  file->held = false;
  file->stall.Restart(engine::Time::time());
  const std::string& root = state->options.roots[file->root];
  std::weak_ptr<FileJob> weak = file;
  file->record = AceHotFixDownloadManager::DownloadBundle(
      root, AceHotFixResManager::HotFixCurDir(), file->info,
      [weak](const AbInfoRef&, bool ok) {
        if (auto job = weak.lock()) job->outcome = ok;
      },
      state->options.retry);
  state->inFlight.push_back(file);
}

bool FromPackage(const DownloadingInfo& record) {
  return record.Request && record.Request->url().rfind("file:", 0) == 0;
}

// Handles a finished file: counts it, or sends it on to the next root or pass.
void Finish(State& state, const std::shared_ptr<FileJob>& file) {
  const std::string& root = state.options.roots[file->root];
  if (*file->outcome) {
    bool fromPackage = FromPackage(*file->record);
    std::int64_t cost = file->record->transferLength;
    // A file without a catalogue size saved nothing that anyone could tell.
    std::int64_t whole = file->info->length > 0 ? file->info->length : cost;
    // A patch is fetched under its own name; the whole file under its stem and extension.
    bool wholeFile = file->record->Request && file->record->Request->url().ends_with(
                                                  file->info->md5 + MainConst::bundleExt());
    TransferWay way = fromPackage ? TransferWay::Package
                      : wholeFile ? TransferWay::Whole
                                  : TransferWay::Patch;
    state.result.served.push_back({file->info->name, fromPackage ? "package" : root, cost, way});
    ++state.result.arrived;
    state.result.bytes += cost;
    state.result.savedBytes += whole - cost;
    state.result.transferred.Add(way, cost, whole);
    state.progress.arrived.Add(way, cost, whole);
    if (way != file->way) {
      // Planned as a patch or a package copy, it came another way: the plan follows it.
      TransferTally& was = state.progress.planned.Of(file->way);
      --was.files;
      was.bytes -= file->planned;
      was.wholeBytes -= std::max<std::int64_t>(file->info->length, 0);
      state.progress.planned.Add(way, cost, whole);
      file->way = way;
    } else {
      TransferTally& planned = state.progress.planned.Of(way);
      planned.bytes += cost - file->planned;
      planned.wholeBytes += whole - std::max<std::int64_t>(file->info->length, 0);
    }
    // A file that came another way than planned (its patch failed, its size was unknown)
    // corrects the total.
    state.plannedTotal += cost - file->planned;
    state.progress.savedBytes += (file->planned > 0 ? file->planned : cost) - cost;
    file->planned = cost;
    return;
  }
  std::string why = file->record->Request ? file->record->Request->error() : "no request";
  state.Fail(root, file->info->name + ": " + why);
  state.fileFailures[file->info->name] = {root, why};
  file->record.reset();
  if (++file->root == state.options.roots.size()) {
    file->root = 0;
    ++file->pass;
    if (file->pass >= std::max(1, state.options.passes)) return;  // given up
    file->notBefore = engine::Time::time() + state.BackOff(file->pass);
  }
  state.waiting.push_back(file);
}

// Aborts a transfer whose byte count has not moved for stallSeconds; its root then counts it
// as failed.
void WatchStall(const State& state, FileJob& file, double now) {
  if (!file.record || !file.record->Request) return;
  std::uint64_t bytes = file.record->Request->downloadedBytes();
  if (file.stall.Stalled(bytes, now, state.options.stallSeconds)) {
    file.record->Request->Abort();
    file.stall.Restart(now, bytes);
  }
}

void Measure(State& state, double now) {
  std::int64_t received = state.result.bytes;
  std::int64_t network = state.result.transferred.Network().bytes;
  std::int64_t unsized = 0;  // what arrives of files whose catalogue gives no size
  for (const auto& file : state.inFlight) {
    if (file->record && file->record->Request) {
      auto bytes = static_cast<std::int64_t>(file->record->Request->downloadedBytes());
      std::int64_t counted = file->planned > 0 ? std::min(bytes, file->planned) : bytes;
      if (file->planned <= 0) unsized += bytes;
      received += counted;
      if (!FromPackage(*file->record)) network += counted;
    }
  }
  HotFixUpdater::Progress& progress = state.progress;
  // Never backwards: the bytes of an attempt that failed (an error page, a broken transfer) drop
  // out of the sum until the file's next attempt has caught up with them.
  progress.totalBytes = state.plannedTotal + unsized;
  progress.receivedBytes =
      std::max(progress.receivedBytes, std::min(received, progress.totalBytes));
  progress.totalBytes = std::max(progress.totalBytes, progress.receivedBytes);
  progress.filesArrived = state.result.arrived;
  // Never backwards either; a copy out of the package is no part of the speed.
  progress.networkReceivedBytes = std::max(progress.networkReceivedBytes, network);
  state.samples.emplace_back(now, progress.networkReceivedBytes);
  while (state.samples.size() > 2 && now - state.samples.front().first > 1.0) {
    state.samples.pop_front();
  }
  double span = now - state.samples.front().first;
  progress.bytesPerSecond =
      span > 0
          ? static_cast<double>(progress.networkReceivedBytes - state.samples.front().second) / span
          : 0;
  std::int64_t left =
      std::max<std::int64_t>(0, progress.planned.Network().bytes - progress.networkReceivedBytes);
  if (left == 0) {
    progress.secondsLeft = 0;
  } else {
    progress.secondsLeft =
        progress.bytesPerSecond > 0 ? static_cast<double>(left) / progress.bytesPerSecond : -1;
  }
  progress.paused = state.paused && state.inFlight.empty();
}

engine::Task Transfers(std::shared_ptr<State> state) {
  while (!state->cancelled && (!state->waiting.empty() || !state->inFlight.empty())) {
    double now = engine::Time::time();
    for (auto it = state->inFlight.begin(); it != state->inFlight.end();) {
      auto file = *it;
      if (file->outcome) {
        it = state->inFlight.erase(it);
        if (file->held && !*file->outcome) {
          // Fetched again from the same root once resumed; the pause is no failure of it.
          file->record.reset();
          state->waiting.push_front(file);
        } else {
          Finish(*state, file);
        }
        continue;
      }
      if (state->paused) {
        // Again each frame: a transfer may have moved on to its next step meanwhile.
        file->held = true;
        if (file->record && file->record->Request) file->record->Request->Abort();
      } else {
        WatchStall(*state, *file, now);
      }
      ++it;
    }
    std::size_t parallel = static_cast<std::size_t>(std::max(1, state->options.parallel));
    for (std::size_t i = 0;
         !state->paused && i < state->waiting.size() && state->inFlight.size() < parallel;) {
      auto file = state->waiting[i];
      if (file->notBefore > now) {
        ++i;
        continue;
      }
      state->waiting.erase(state->waiting.begin() + static_cast<std::ptrdiff_t>(i));
      StartFile(state, file);
    }
    Measure(*state, now);
    if (state->onProgress) state->onProgress(state->progress);
    co_await engine::NextFrame{};
  }
}

// Sets the outcome's file, root and text.
void Describe(State& state) {
  HotFixUpdater::Result& result = state.result;
  const std::string version = std::to_string(result.version);
  switch (result.outcome) {
    case HotFixUpdater::Outcome::UpToDate:
      result.root = result.catalogueRoot;
      result.text = "hot-fix version " + version + " is complete";
      break;
    case HotFixUpdater::Outcome::Updated:
      result.root = result.catalogueRoot;
      result.text = "hot-fix version " + version +
                    " is complete: " + std::to_string(result.arrived) + " files arrived, " +
                    std::to_string(result.transferred.Network().bytes) +
                    " bytes over the network and " +
                    std::to_string(result.transferred.package.bytes) + " bytes from the package";
      break;
    case HotFixUpdater::Outcome::Incomplete:
    case HotFixUpdater::Outcome::Cancelled: {
      std::string missing = std::to_string(result.missing.size()) + " of " +
                            std::to_string(result.files) + " files of hot-fix version " + version +
                            " are still missing";
      if (result.outcome == HotFixUpdater::Outcome::Cancelled) {
        result.text = "the update was cancelled; " + missing;
        break;
      }
      result.text = missing;
      for (const auto& name : result.missing) {
        const AbInfoRef* info = AceHotFixResManager::AbPathInfos.find(name);
        if (info != nullptr && result.file.empty()) result.file = FileNameOf(**info);
        auto failed = state.fileFailures.find(name);
        if (failed == state.fileFailures.end()) continue;
        if (info != nullptr) result.file = FileNameOf(**info);
        result.root = failed->second.first;
        result.text +=
            "; " + result.file + " failed last on " + result.root + ": " + failed->second.second;
        break;
      }
      break;
    }
    case HotFixUpdater::Outcome::Unreachable:
    case HotFixUpdater::Outcome::Refused:
      result.file = AceHotFixResManager::HotCfgFile();
      result.root = state.lastFailedRoot;
      result.text = std::string(result.outcome == HotFixUpdater::Outcome::Refused
                                    ? "every catalogue offered was refused"
                                    : "no root answered the catalogue check") +
                    "; hot-fix version " + std::to_string(result.versionBefore) + " stays" +
                    (state.lastFailure.empty() ? "" : " (last: " + state.lastFailure + ")");
      break;
    case HotFixUpdater::Outcome::Available:
      result.root = result.catalogueRoot;
      result.text = "hot-fix version " + version + " waits for its download";
      break;
  }
}

void Complete(State& state) {
  Describe(state);
  state.done = true;
  if (state.onComplete) state.onComplete(state.result);
}

// Fetches the missing files of the chosen groups and ends the job.
engine::Task DownloadPhase(std::shared_ptr<State> state) {
  HotFixUpdater::Result& result = state->result;
  const auto selection = Selection(state->options);
  const TransferPlan plan = PlanBundleTransfers(selection);
  for (std::size_t i = 0; i < selection.size(); ++i) {
    auto file = std::make_shared<FileJob>();
    file->info = selection[i];
    file->way = plan.files[i].way;
    // A file without a catalogue size is planned at nothing and counted as it arrives.
    file->planned = file->way == TransferWay::Patch ? plan.files[i].bytes : file->info->length;
    state->waiting.push_back(file);
    state->plannedTotal += file->planned;
    state->progress.savedBytes += file->info->length - file->planned;
  }
  state->progress.planned = plan.count;
  result.files = static_cast<int>(state->waiting.size());
  state->progress.files = result.files;
  if (result.files > 0) {
    auto transfers = AceHotFixDownloadManager::Host()->StartCoroutine(Transfers(state));
    co_await transfers;
    if (state->cancelled) co_return;
  }
  for (const auto& info : Selection(state->options)) result.missing.push_back(info->name);
  if (!result.missing.empty()) {
    result.outcome = HotFixUpdater::Outcome::Incomplete;
  } else if (result.files > 0) {
    result.outcome = HotFixUpdater::Outcome::Updated;
  } else {
    result.outcome = HotFixUpdater::Outcome::UpToDate;
  }
  // Only a catalogue kept by a 304 and found complete without downloading may have started
  // once; a run that adopted a catalogue never deletes, and StaleBundles keeps the last
  // complete version until a start has taken the current one.
  if (state->options.cleanUp && result.catalogueNotModified &&
      result.outcome == HotFixUpdater::Outcome::UpToDate) {
    try {
      result.freed = StaleBundles::Remove();
    } catch (const StaleBundleCleanUpRefused& error) {
      state->Fail(result.catalogueRoot, error.what());
    }
  }
  Complete(*state);
}

// The minimum version of the catalogue in place, 0 where it names none or cannot be read.
std::int32_t MinVersionInPlace() {
  try {
    auto cfg = AceAbCfg::Load(AceHotFixResManager::HotFixCurCfgPath());
    return cfg ? cfg->minVersion : 0;
  } catch (const std::exception&) {
    return 0;  // the registry was just built from it, so this is a race with a repair at worst
  }
}

// Checks the catalogue, adopts it and answers what is missing; the download follows at once for
// Begin, or where nothing is missing.
engine::Task Run(std::shared_ptr<State> state) {
  HotFixUpdater::Result& result = state->result;
  result.versionBefore = AceHotFixResManager::HotFixVersion;
  bool answered = false;
  bool fallBack = false;
  bool refused = false;
  {
    auto check = AceHotFixDownloadManager::Host()->StartCoroutine(
        CheckEnvelopes(state, &answered, &fallBack, &refused));
    co_await check;
  }
  // Roots without envelopes, where signatures are not required: the catalogue alone.
  int passes = fallBack ? std::max(1, state->options.passes) : 0;
  for (int pass = 0; pass < passes && !answered && !state->cancelled; ++pass) {
    if (pass > 0) {
      double until = engine::Time::time() + state->BackOff(pass);
      engine::WaitUntil backOff([until] { return engine::Time::time() >= until; });
      co_await backOff;
    }
    for (const auto& root : state->options.roots) {
      auto check = AceHotFixDownloadManager::Host()->StartCoroutine(
          CheckCatalogueOn(state, root, &answered));
      co_await check;
      if (answered || state->cancelled) break;
    }
  }
  if (state->cancelled) co_return;
  result.version = result.versionBefore;
  HotFixUpdater::CheckResult& check = state->check;
  check.versionBefore = result.versionBefore;
  if (!answered || !Adopt(*state)) {
    result.outcome = refused && !answered ? HotFixUpdater::Outcome::Refused
                                          : HotFixUpdater::Outcome::Unreachable;
    check.outcome = result.outcome;
    check.version = result.version;
    state->checked = true;
    if (state->onChecked) state->onChecked(check);
    if (state->cancelled) co_return;
    Complete(*state);
    co_return;
  }
  check.version = result.version;
  check.minVersion = MinVersionInPlace();
  check.forced = check.minVersion > 0 && check.versionBefore < check.minVersion;
  check.groups = GroupStates();
  for (const auto& group : check.groups) {
    for (TransferWay way : {TransferWay::Package, TransferWay::Patch, TransferWay::Whole}) {
      const TransferTally& part = group.missing.Of(way);
      TransferTally& sum = check.missing.Of(way);
      sum.files += part.files;
      sum.bytes += part.bytes;
      sum.wholeBytes += part.wholeBytes;
    }
  }
  const int missingFiles = check.missing.All().files;
  check.outcome =
      missingFiles > 0 ? HotFixUpdater::Outcome::Available : HotFixUpdater::Outcome::UpToDate;
  result.outcome = HotFixUpdater::Outcome::Available;
  Describe(*state);
  state->checked = true;
  if (state->onChecked) state->onChecked(check);
  if (state->cancelled || state->downloading) co_return;
  if (state->autoDownload || missingFiles == 0) {
    state->downloading = true;
    auto download = AceHotFixDownloadManager::Host()->StartCoroutine(DownloadPhase(state));
    co_await download;
  }
}

void Start(const std::shared_ptr<State>& state) {
  if (state->options.roots.empty()) {
    throw std::invalid_argument("the hot-fix update needs at least one remote root");
  }
  state->begun = true;
  std::vector<std::string> accepted;
  for (const auto& root : state->options.roots) {
    if (AcceptRemoteRoot(root, state->options.requireHttps)) accepted.push_back(root);
  }
  state->options.roots = std::move(accepted);
  AceHotFixDownloadManager::Init();
  AceHotFixDownloadManager::Host()->StartCoroutine(Run(state));
}

}  // namespace

HotFixUpdater::HotFixUpdater(Options options, std::function<void(const Progress&)> onProgress,
                             std::function<void(const Result&)> onComplete)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
  state_->onProgress = std::move(onProgress);
  state_->onComplete = std::move(onComplete);
}

HotFixUpdater::~HotFixUpdater() {
  if (state_->begun && !state_->done) {
    state_->cancelled = true;
    state_->AbortInFlight();
  }
}

void HotFixUpdater::Begin() {
  if (state_->begun) return;
  state_->autoDownload = true;
  Start(state_);
}

void HotFixUpdater::Check(std::function<void(const CheckResult&)> onChecked) {
  if (state_->begun) return;
  state_->onChecked = std::move(onChecked);
  Start(state_);
}

void HotFixUpdater::Download(std::vector<std::string> groups) {
  if (!state_->checked) {
    throw std::logic_error("the hot-fix download needs the check's answer first");
  }
  if (state_->downloading || state_->done) return;
  state_->downloading = true;
  state_->options.groups = std::move(groups);
  AceHotFixDownloadManager::Host()->StartCoroutine(DownloadPhase(state_));
}

void HotFixUpdater::Pause() {
  state_->paused = true;
  for (const auto& file : state_->inFlight) {
    file->held = true;
    if (file->record && file->record->Request) file->record->Request->Abort();
  }
}

void HotFixUpdater::Resume() {
  state_->paused = false;
}

void HotFixUpdater::Cancel() {
  if (state_->done) return;
  state_->cancelled = true;
  state_->AbortInFlight();
  State& state = *state_;
  // A request held here would keep its file's kept bytes claimed, and a later download of the
  // file would start over instead of going on from them.
  state.inFlight.clear();
  state.waiting.clear();
  state.result.outcome = Outcome::Cancelled;
  state.result.missing.clear();
  if (state.checked) {
    for (const auto& info : Selection(state.options)) state.result.missing.push_back(info->name);
  }
  Describe(state);
  state.done = true;
}

bool HotFixUpdater::IsPaused() const {
  return state_->paused;
}

bool HotFixUpdater::IsChecked() const {
  return state_->checked;
}

bool HotFixUpdater::IsDone() const {
  return state_->done;
}

const HotFixUpdater::CheckResult& HotFixUpdater::checked() const {
  return state_->check;
}

const HotFixUpdater::Result& HotFixUpdater::result() const {
  return state_->result;
}

void HotFixUpdater::BandwidthLimit(std::uint64_t bytesPerSecond) {
  engine::Player::Current().settings().receiveRateLimit->Set(bytesPerSecond);
}

std::uint64_t HotFixUpdater::BandwidthLimit() {
  return engine::Player::Current().settings().receiveRateLimit->Get();
}

std::optional<HotFixUpdater::GroupState> HotFixUpdater::Local(const std::string& group) {
  for (auto& state : GroupStates()) {
    if (state.group == group) return state;
  }
  return std::nullopt;
}

const char* HotFixUpdater::ToString(Outcome outcome) {
  switch (outcome) {
    case Outcome::UpToDate:
      return "up to date";
    case Outcome::Updated:
      return "updated";
    case Outcome::Incomplete:
      return "incomplete";
    case Outcome::Unreachable:
      return "unreachable";
    case Outcome::Refused:
      return "refused";
    case Outcome::Available:
      return "available";
    case Outcome::Cancelled:
      return "cancelled";
  }
  return "unknown";
}

}  // namespace QuillmereMain::AceHotFix
