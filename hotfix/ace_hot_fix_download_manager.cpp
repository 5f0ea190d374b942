#include "hotfix/ace_hot_fix_download_manager.h"

#include <algorithm>
#include <optional>
#include <stdexcept>
#include <unordered_map>

#include "catalogue/ace_ab_cfg.h"
#include "catalogue/catalogue_signature.h"
#include "engine/directory_names.h"
#include "engine/file_backend.h"
#include "engine/kept_partial.h"
#include "engine/log.h"
#include "engine/player.h"
#include "engine/process_state.h"
#include "engine/safe_write.h"
#include "engine/task.h"
#include "engine/web_request.h"
#include "hotfix/ace_hot_fix_host.h"
#include "hotfix/remote_root.h"
#include "hotfix/transfer_chain.h"
#include "hotfix/transfer_plan.h"
#include "hotfix/version_floor.h"
#include "strings/const_strings.h"
#include "strings/main_const.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;

std::uint64_t AceHotFixDownloadManager::DownloadSpeed = 0;
engine::Handle<AceHotFixHost> AceHotFixDownloadManager::_downloadHandler;
std::vector<std::shared_ptr<AceHotFixDownloadManager::DownloadingInfo>>
    AceHotFixDownloadManager::downloadingList;
// A test binary runs many starts in one process; each begins with the class's state as loaded.
bool AceHotFixDownloadManager::isInit = engine::ResetWithTheProcess(false, [] {
  DownloadSpeed = 0;
  _downloadHandler = {};
  downloadingList.clear();
  isInit = false;
});

namespace {

using WebRequestRef = AceHotFixDownloadManager::WebRequestRef;
using AbInfoRef = AceHotFixDownloadManager::AbInfoRef;

// The package copy's location: the streaming-assets place is a folder here, or already a URL
// where a platform keeps the package elsewhere.
std::string PackageUrl(const std::string& streamingDir, const std::string& name) {
  if (streamingDir.find("://") != std::string::npos) return JoinUrl(streamingDir, name);
  return engine::FileUrl(std::filesystem::path(streamingDir) / name);
}

std::string LocalPath(const std::string& savePath, const std::string& name) {
  return (std::filesystem::path(savePath) / name).string();
}

void CheckStem(const AceHotFixResManager::AbInfo& info) {
  if (!IsPlainFileStem(info.md5)) {
    throw std::invalid_argument("bundle \"" + info.name + "\" has md5 \"" + info.md5 +
                                "\", which is not a plain file name");
  }
}

// A fetched catalogue is adopted from the file it lands in, so one that would not load, or
// names a bundle twice, must never replace the one in use. Runs on the transfer's thread.
void CheckFetchedCatalogue(const std::filesystem::path& file) {
  auto cfg = AceAbCfg::Load(file);
  if (!cfg) throw CatalogueError("bundle catalogue: the file holds no catalogue");
  cfg->Validate();
}

// Takes the first occurrence of each of `gone` out of `list`, keeping the order of the rest, in
// one pass: a group's files leave long lists many at a time, and erasing them one by one from
// the front moves the whole list each time.
void RemoveFirstOccurrences(std::vector<AbInfoRef>& list, std::vector<AbInfoRef>& gone) {
  if (gone.empty()) return;
  if (list.size() >= gone.size() && std::equal(gone.begin(), gone.end(), list.begin())) {
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(gone.size()));
  } else {
    std::unordered_map<const AceHotFixResManager::AbInfo*, std::size_t> left;
    for (const auto& info : gone) ++left[info.get()];
    std::erase_if(list, [&left](const AbInfoRef& info) {
      auto found = left.find(info.get());
      if (found == left.end() || found->second == 0) return false;
      --found->second;
      return true;
    });
  }
  gone.clear();
}

void RemoveFromMissing(const AbInfoRef& info) {
  auto& missing = AceHotFixResManager::AbHotFixInfos;
  auto found = std::find(missing.begin(), missing.end(), info);
  if (found != missing.end()) missing.erase(found);
}

// A file's record follows its attempt in flight; the speed sample starts over with it.
void FollowAttempt(AceHotFixDownloadManager::DownloadingInfo& info, const WebRequestRef& attempt,
                   std::int32_t repeatsLeft) {
  info.Request = attempt;
  info.lastSize = 0;
  info.retry = repeatsLeft;
}

// What the game hears of one chain, told by the chain's task in the order of its steps.
struct ChainEvents {
  virtual ~ChainEvents() = default;
  // A repeat attempt of the current file runs now.
  virtual void Repeated(const WebRequestRef& /*attempt*/, std::int32_t /*repeatsLeft*/) {}
  // The current file is done; `last` is its last attempt.
  virtual void Finished(const WebRequestRef& last) = 0;
  // The chain moved on to `file`, whose first attempt is `first`.
  virtual void Started(std::size_t /*file*/, const WebRequestRef& /*first*/) {}
  // The chain has no further file.
  virtual void Ended() {}
  // The task is about to wait: whatever the game may look at must be up to date.
  virtual void Waiting() {}
};

// Follows a chain's requests and reports each step. Every step that finished by the time the
// task resumes is reported in that frame, so a chain costs frames only while it waits for bytes.
engine::Task ChainTask(std::shared_ptr<TransferChain> chain, WebRequestRef request,
                       std::shared_ptr<ChainEvents> events) {
  while (true) {
    if (!request->IsDone()) {
      events->Waiting();
      co_await request;
    }
    WebRequestRef next = request->next();
    std::optional<TransferChain::Step> step;
    if (next) step = chain->Adopt();
    if (step && step->repeat) {
      events->Repeated(next, step->repeatsLeft);
      request = std::move(next);
      continue;
    }
    events->Finished(request);
    if (!step) {
      events->Ended();
      co_return;
    }
    events->Started(step->file, next);
    request = std::move(next);
  }
}

// Sends the chain's first request and runs the chain's task on the manager's host.
void RunChain(const std::shared_ptr<TransferChain>& chain, const WebRequestRef& request,
              std::shared_ptr<ChainEvents> events) {
  const auto& host = AceHotFixDownloadManager::Host();
  if (!host)
    throw std::logic_error("the download manager has no host: call Init before a transfer");
  request->SendWebRequest();
  host->StartCoroutine(ChainTask(chain, request, std::move(events)));
}

// A chain of one file.
std::shared_ptr<TransferChain> OneFileChain(TransferFile file) {
  auto queue = std::make_shared<FileQueue>(std::vector<TransferFile>{std::move(file)});
  return std::make_shared<TransferChain>(queue, *queue->Take());
}

// Layers 1 and 2: one URL.
// What a catalogue's body check found, set on the transfer thread before the attempt ends.
struct CatalogueVerdict {
  // Why the signature did not verify or the floor refuses, for a catalogue that was taken anyway
  // or refused; empty when neither.
  std::string problem;
  // The floor refused it: a rollback is refused whatever the rule for signatures.
  bool rollback = false;
  // The envelope that vouches for the catalogue, which raises the floor once it has landed.
  std::optional<CatalogueEnvelope> verified;
};

struct UrlEvents : ChainEvents {
  std::function<void(bool)> onComplete;
  // Set for a catalogue.
  std::shared_ptr<CatalogueVerdict> verdict;
  // The catalogue's attempts expect the size and SHA-256 its envelope names.
  bool enveloped = false;
  void Finished(const WebRequestRef& last) override {
    if (enveloped && verdict->problem.empty() &&
        last->result() == engine::WebRequestResult::DataProcessingError) {
      // Bytes other than the envelope's never reach the body check, which would have said so.
      engine::Log::Error("the catalogue " + last->url() + " is refused: " + last->error() +
                         "; the one in place stays");
    }
    if (verdict && !verdict->problem.empty()) {
      // Said once for the whole fetch, however many attempts it took.
      if (last->succeeded()) {
        engine::Log::Warning("the catalogue " + last->url() + " is used although " +
                             verdict->problem);
      } else if (CatalogueSignatureRequired() || verdict->rollback) {
        engine::Log::Error("the catalogue " + last->url() + " is refused: " + verdict->problem +
                           "; the one in place stays");
      }
    }
    if (verdict && verdict->verified && last->succeeded()) {
      try {
        RaiseVersionFloor(*verdict->verified);
      } catch (const engine::FileWriteError& error) {
        // Without the record a later fetch cannot refuse a rollback below this version.
        engine::Log::Warning(std::string("the accepted hot-fix version is not kept: ") +
                             error.what());
      }
    }
    if (onComplete) onComplete(last->succeeded());
  }
};

// The last attempt of a chain, once it ended.
struct LastAttempt : ChainEvents {
  std::function<void(const WebRequestRef&)> onEnd;
  void Finished(const WebRequestRef& last) override { onEnd(last); }
};

bool IsCatalogueFile(const std::string& savePath) {
  return std::filesystem::path(savePath).filename() == AceHotFixResManager::HotCfgFile();
}

// A body bound for a catalogue or patch index file, which nothing signed gives a size, is bounded
// by the player's maxCatalogueBytes; other files by their expected size alone.
std::uint64_t CatalogueBound(const std::string& savePath) {
  bool index = std::filesystem::path(savePath).filename() == BundlePatch::IndexFileName();
  return IsCatalogueFile(savePath) || index ? engine::Player::Current().settings().maxCatalogueBytes
                                            : 0;
}

// The file `name` beside the one `url` names, keeping its query.
std::string SiblingUrl(const std::string& url, const std::string& name) {
  std::size_t end = std::min(url.find('?'), url.find('#'));
  std::size_t slash = url.rfind('/', end == std::string::npos ? url.size() : end);
  std::string rest = end == std::string::npos ? std::string() : url.substr(end);
  return url.substr(0, slash == std::string::npos ? 0 : slash + 1) + name + rest;
}

// What became of the signature fetched for a catalogue; filled before the catalogue's request is
// sent, then only read by its body check.
struct CatalogueSignatureFetch {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string unreachable;  // why it could not be fetched; empty when the place answered
  // The updater's judgement of the fetched envelope (not expired, not below the floor); set when
  // there are bytes.
  std::optional<FetchedEnvelope> judged;
};

// Runs a one-URL chain bound for a catalogue file. The signature beside the catalogue at the same
// place is fetched first, with the same repeats; where signatures are required and it is an
// envelope that may be adopted, every attempt of the catalogue is bounded by the envelope's size
// and checked against its SHA-256 as the bytes stream. The body check then lets the catalogue
// land only when it loads, names no bundle twice and, where signatures are required, verifies,
// and puts the signature in place just ahead of it. The catalogue's request is sent once the
// signature's chain has ended.
void RunCatalogueChain(const std::shared_ptr<TransferChain>& chain, const WebRequestRef& request,
                       const std::shared_ptr<UrlEvents>& events, const std::string& url,
                       const std::string& savePath, std::int32_t repeats) {
  auto signature = std::make_shared<CatalogueSignatureFetch>();
  events->verdict = std::make_shared<CatalogueVerdict>();
  bool required = CatalogueSignatureRequired();
  auto files = engine::CurrentFileBackend();
  // The floor as it stands when the download begins, read here on the main thread.
  auto floor = LoadVersionFloor();
  request->SetBodyCheck([signature, required, files, savePath,
                         verdict = events->verdict](const std::filesystem::path& part) {
    *verdict = {};
    CheckFetchedCatalogue(part);
    std::string problem = signature->unreachable;
    if (problem.empty()) {
      problem = CatalogueSignatureProblem(engine::ReadWholeFile(part), signature->bytes);
    }
    if (problem.empty() && signature->judged) {
      const FetchedEnvelope& fetched = *signature->judged;
      problem = fetched.Problem();
      verdict->rollback = !fetched.rollback.empty();
      if (fetched.Adoptable()) verdict->verified = fetched.judged.envelope;
    }
    verdict->problem = problem;
    if (!problem.empty() && (required || verdict->rollback)) {
      throw CatalogueError("the catalogue is refused: " + problem);
    }
    LandCatalogueSignature(savePath, signature->bytes, files);
  });
  const std::string pending = FetchedCatalogueSignatureFile(savePath).string();
  auto signatureChain = OneFileChain({.firstUrl = SiblingUrl(url, CatalogueSignatureFileName()),
                                      .repeatUrl = SiblingUrl(url, CatalogueSignatureFileName()),
                                      .destination = pending,
                                      .repeats = repeats});
  auto fetched = std::make_shared<LastAttempt>();
  fetched->onEnd = [signature, chain, request, events, savePath, required, floor,
                    root = SiblingUrl(url, "")](const WebRequestRef& last) {
    signature->bytes = TakeFetchedCatalogueSignature(savePath);
    if (!last->succeeded()) {
      signature->bytes.reset();
      // An HTTP error means the place has no signature; anything else that it was not reached.
      if (last->result() != engine::WebRequestResult::ProtocolError) {
        signature->unreachable = "its signature could not be fetched: " + last->error();
      }
    }
    if (signature->bytes) {
      signature->judged = JudgeFetchedEnvelope(*signature->bytes, floor, root, EnvelopeClockNow());
      // Where other bytes would be refused anyway, they are refused as they stream, and a longer
      // body is cut off at the envelope's size. Elsewhere such a catalogue is taken with a
      // warning, so the whole body is needed.
      if (required && signature->judged->Adoptable()) {
        const EnvelopedFile& named = signature->judged->judged.envelope->catalogue;
        chain->ExpectFirst({.size = named.size, .sha256 = named.sha256}, *request);
        events->enveloped = true;
      }
    }
    RunChain(chain, request, events);
  };
  RunChain(signatureChain, signatureChain->FirstRequest(), fetched);
}

// Sends a one-URL chain, the catalogue's way for a body bound for a catalogue file.
void RunUrlChain(const std::shared_ptr<TransferChain>& chain, const WebRequestRef& request,
                 const std::shared_ptr<UrlEvents>& events, const std::string& url,
                 const std::string& savePath, std::int32_t repeats) {
  if (IsCatalogueFile(savePath)) {
    RunCatalogueChain(chain, request, events, url, savePath, repeats);
  } else {
    RunChain(chain, request, events);
  }
}

// Layer 3: one bundle, its record following the attempt in flight.
struct BundleEvents : ChainEvents {
  std::shared_ptr<AceHotFixDownloadManager::DownloadingInfo> info;
  std::function<void(const AbInfoRef&, bool)> onComplete;
  // Only the first attempt reads the package's copy; every repeat asks the remote root.
  bool repeated = false;
  void Repeated(const WebRequestRef& attempt, std::int32_t repeatsLeft) override {
    repeated = true;
    FollowAttempt(*info, attempt, repeatsLeft);
  }
  void Finished(const WebRequestRef& last) override {
    bool ok = last->succeeded();
    if (ok) {
      // A catalogue without sizes: the file cost what arrived.
      if (info->transferLength <= 0) {
        info->transferLength = static_cast<std::int64_t>(last->downloadedBytes());
      }
      TransfersDone::Record(repeated ? TransferWay::Whole : TransferWay::Package,
                            info->transferLength, info->transferLength);
      RemoveFromMissing(info->AbInfo);
    }
    if (onComplete) onComplete(info->AbInfo, ok);
  }
};

}  // namespace

// Where bundle files come from and go, fixed when a transfer starts, so that a group's chains
// describe each file on their own threads from it alone.
struct AceHotFixDownloadManager::BundlePlaces {
  std::string remoteRoot;
  std::string savePath;
  std::string streamingDir;
  std::string ext;
  // The package's streaming folder, listed once for a group, or nothing.
  std::shared_ptr<const engine::DirectoryNames> package;

  BundlePlaces(std::string url, std::string save)
      : remoteRoot(std::move(url)),
        savePath(std::move(save)),
        streamingDir(AceHotFixResManager::StreamingDir()),
        ext(MainConst::bundleExt()) {}

  // Lists the package's streaming folder, where it is a folder that can be listed: the package
  // does not change while the game runs, so one listing answers for every file of a group.
  void ListPackage() {
    if (streamingDir.find("://") != std::string::npos) return;
    auto names = std::make_shared<engine::DirectoryNames>(streamingDir);
    if (names->opened()) package = std::move(names);
  }

  TransferFile File(const AceHotFixResManager::AbInfo& info, std::int32_t repeats) const {
    std::string name = info.md5 + ext;
    auto expected = info.Expected();
    // A file no larger than the partial a record describes never records one: it stays on the
    // plain temporary files, which cost nothing to set up.
    bool large = expected.size && *expected.size > engine::kKeptPartialRecordBytes;
    return TransferFile{.firstUrl = PackageUrl(streamingDir, name),
                        .repeatUrl = JoinUrl(remoteRoot, name),
                        .destination = LocalPath(savePath, name),
                        .repeats = repeats,
                        .expected = std::move(expected),
                        .keepAcrossStarts = large,
                        .firstMissing = package != nullptr && !package->contains(name)};
  }
};

struct AceHotFixDownloadManager::GroupChain : ChainEvents {
  // What the chains of one group share.
  struct Group {
    std::shared_ptr<const std::vector<AbInfoRef>> infos;  // in the queue's order
    std::shared_ptr<std::vector<AbInfoRef>> files;
    std::function<void(std::int64_t)> onFileDownload;
    std::function<void(bool)> onComplete;
    std::int32_t retry = 0;
    // Files taken from `files` and files arrived (still in AbHotFixInfos), not yet taken out of
    // those lists: a chain's task reports many files in one resume, and takes them out of both
    // lists at once before game code can look (a callback, or the task waiting for a frame).
    std::vector<AbInfoRef> taken;
    std::vector<AbInfoRef> arrived;
    // Files whose patch fell back to the whole file, with the patch size the caller's total
    // counted them at: their report says that share, so that the reports add up to the total.
    std::unordered_map<const AceHotFixResManager::AbInfo*, std::int64_t> counted;

    void Settle() {
      RemoveFirstOccurrences(*files, taken);
      RemoveFirstOccurrences(AceHotFixResManager::AbHotFixInfos, arrived);
    }
  };
  std::shared_ptr<Group> group;
  std::shared_ptr<DownloadingInfo> info;
  // Whether the current file's attempts reached the remote root (the first reads the package).
  bool repeated = false;

  void Repeated(const WebRequestRef& attempt, std::int32_t repeatsLeft) override {
    repeated = true;
    FollowAttempt(*info, attempt, repeatsLeft);
  }
  void Finished(const WebRequestRef& last) override {
    bool ok = last->succeeded();
    if (ok) {
      std::int64_t bytes = info->transferLength > 0
                               ? info->transferLength
                               : static_cast<std::int64_t>(last->downloadedBytes());
      TransfersDone::Record(repeated ? TransferWay::Whole : TransferWay::Package, bytes, bytes);
    }
    if (ok && group->onFileDownload) {
      group->Settle();
      auto share = group->counted.find(info->AbInfo.get());
      group->onFileDownload(share != group->counted.end() ? share->second : info->transferLength);
    }
    auto found = std::find(downloadingList.begin(), downloadingList.end(), info);
    if (found != downloadingList.end()) downloadingList.erase(found);
    if (ok) group->arrived.push_back(info->AbInfo);
    info.reset();
  }
  void Started(std::size_t file, const WebRequestRef& first) override {
    repeated = false;
    info = std::make_shared<DownloadingInfo>();
    info->AbInfo = (*group->infos)[file];
    info->Request = first;
    info->retry = group->retry;
    info->transferLength = info->AbInfo->length;
    downloadingList.push_back(info);
    group->taken.push_back(info->AbInfo);
  }
  void Ended() override {
    group->Settle();
    if (group->files->empty() && downloadingList.empty() && group->onComplete) {
      group->onComplete(true);
    }
  }
  void Waiting() override { group->Settle(); }
};

struct AceHotFixDownloadManager::GroupPatches {
  explicit GroupPatches(BundlePlaces where) : places(std::move(where)) {}
  std::shared_ptr<GroupChain> prototype;
  std::vector<std::pair<AbInfoRef, BundlePatch::Plan>> planned;
  std::size_t next = 0;
  int running = 0;
  // The files for the chains: those without a patch, then those whose patch failed.
  std::vector<AbInfoRef> whole;
  BundlePlaces places;
};

std::uint64_t AceHotFixDownloadManager::DownloadingInfo::GetDownLoadSpeed() {
  std::uint64_t count = Request ? Request->downloadedBytes() : 0;
  std::uint64_t speed = count - lastSize;
  lastSize = count;
  return speed;
}

void AceHotFixDownloadManager::Init() {
  if (isInit) return;
  isInit = true;
  auto host = engine::GameObject::Create(qm::GetString(1));
  engine::DontDestroyOnLoad(host);
  _downloadHandler = host->AddComponent<AceHotFixHost>();
}

WebRequestRef AceHotFixDownloadManager::Download(const std::string& url,
                                                 const std::string& savePath,
                                                 std::function<void(bool)> onComplete,
                                                 const engine::ContentExpectation& expected) {
  auto chain = OneFileChain({.firstUrl = url,
                             .repeatUrl = url,
                             .destination = savePath,
                             .expected = expected,
                             .maxBytes = CatalogueBound(savePath)});
  auto request = chain->FirstRequest();
  auto events = std::make_shared<UrlEvents>();
  events->onComplete = std::move(onComplete);
  RunUrlChain(chain, request, events, url, savePath, 0);
  return request;
}

void AceHotFixDownloadManager::Download(const std::string& url, const std::string& savePath,
                                        std::function<void(bool)> onComplete, std::int32_t retry) {
  auto chain = OneFileChain({.firstUrl = url,
                             .repeatUrl = url,
                             .destination = savePath,
                             .repeats = retry,
                             .maxBytes = CatalogueBound(savePath)});
  auto events = std::make_shared<UrlEvents>();
  events->onComplete = std::move(onComplete);
  RunUrlChain(chain, chain->FirstRequest(), events, url, savePath, retry);
}

std::shared_ptr<AceHotFixDownloadManager::DownloadingInfo> AceHotFixDownloadManager::DownloadBundle(
    const std::string& url, const std::string& savePath, const AbInfoRef& downloadFile,
    std::function<void(const AbInfoRef&, bool)> onComplete, std::int32_t retry) {
  CheckStem(*downloadFile);
  auto info = std::make_shared<DownloadingInfo>();
  info->AbInfo = downloadFile;
  info->retry = retry <= 0 ? 1 : retry;
  info->transferLength = downloadFile->length;
  auto events = std::make_shared<BundleEvents>();
  events->info = info;
  events->onComplete = std::move(onComplete);
  auto whole = [info, events, url, savePath] {
    auto chain = OneFileChain(BundlePlaces(url, savePath).File(*info->AbInfo, info->retry));
    FollowAttempt(*info, chain->FirstRequest(), info->retry);
    RunChain(chain, info->Request, events);
  };
  auto plan = BundlePatch::Find(*downloadFile);
  if (!plan) {
    whole();
    return info;
  }
  std::int64_t patchSize = plan->patch.size;
  info->Request = BundlePatch::Start(
      downloadFile, *plan, url, savePath, [info, events, whole, patchSize](bool applied) {
        // A patch that a holder aborted is not followed by the whole file: the abort holds the
        // transfer as it does any other attempt.
        if (!applied && info->Request &&
            info->Request->result() == engine::WebRequestResult::Aborted) {
          if (events->onComplete) events->onComplete(info->AbInfo, false);
          return;
        }
        if (!applied) {
          whole();  // the file's usual attempts, as if no patch had been offered
          return;
        }
        info->transferLength = patchSize;
        TransfersDone::Record(TransferWay::Patch, patchSize, info->AbInfo->length);
        RemoveFromMissing(info->AbInfo);
        if (events->onComplete) events->onComplete(info->AbInfo, true);
      });
  return info;
}

WebRequestRef AceHotFixDownloadManager::Download(
    const std::string& url, const std::string& savePath, const AbInfoRef& downloadFile,
    std::function<void(const AbInfoRef&, bool)> onComplete, std::int32_t retry) {
  return DownloadBundle(url, savePath, downloadFile, std::move(onComplete), retry)->Request;
}

void AceHotFixDownloadManager::Download(
    const std::string& url, const std::string& savePath,
    const std::shared_ptr<std::vector<AbInfoRef>>& downloadFiles, std::int64_t& totalSize,
    std::function<void(std::int64_t)> onFileDownload, std::function<void(bool)> onComplete,
    std::int32_t retry) {
  if (!downloadFiles) throw std::invalid_argument("the group transfer needs a list of files");
  for (const auto& file : *downloadFiles) CheckStem(*file);
  if (!_downloadHandler) {
    throw std::logic_error("the download manager has no host: call Init before a transfer");
  }
  totalSize = 0;
  BundlePlaces places(url, savePath);
  places.ListPackage();
  BundlePatch::Finder findPatch(places.package.get());
  std::vector<std::pair<AbInfoRef, BundlePatch::Plan>> planned;
  std::vector<AbInfoRef> whole;
  whole.reserve(downloadFiles->size());
  for (const auto& file : *downloadFiles) {
    auto plan = findPatch(*file);
    totalSize = AddSizes(totalSize, plan ? plan->patch.size : file->length);
    if (plan) {
      planned.emplace_back(file, std::move(*plan));
    } else {
      whole.push_back(file);
    }
  }
  DownloadSpeed = 0;
  if (downloadFiles->empty()) {
    // Every file of an empty list has been tried.
    if (onComplete) onComplete(true);
    return;
  }
  auto prototype = std::make_shared<GroupChain>();
  prototype->group = std::make_shared<GroupChain::Group>();
  auto& group = *prototype->group;
  group.files = downloadFiles;
  group.onFileDownload = std::move(onFileDownload);
  group.onComplete = std::move(onComplete);
  group.retry = retry;
  if (planned.empty()) {
    StartGroupChains(prototype, std::move(whole), std::move(places));
    return;
  }
  auto patches = std::make_shared<GroupPatches>(std::move(places));
  patches->prototype = prototype;
  patches->planned = std::move(planned);
  patches->whole = std::move(whole);
  auto lanes = std::min<std::size_t>(patches->planned.size(), MaxDownload);
  for (std::size_t i = 0; i < lanes; ++i) NextGroupPatch(patches);
}

void AceHotFixDownloadManager::NextGroupPatch(const std::shared_ptr<GroupPatches>& patches) {
  auto& group = *patches->prototype->group;
  if (patches->next >= patches->planned.size()) {
    if (patches->running == 0) {
      StartGroupChains(patches->prototype, std::move(patches->whole), patches->places);
    }
    return;
  }
  const auto& [file, plan] = patches->planned[patches->next++];
  ++patches->running;
  auto info = std::make_shared<DownloadingInfo>();
  info->AbInfo = file;
  info->retry = group.retry;
  info->transferLength = file->length;
  downloadingList.push_back(info);
  auto taken = std::find(group.files->begin(), group.files->end(), file);
  if (taken != group.files->end()) group.files->erase(taken);
  std::int64_t patchSize = plan.patch.size;
  info->Request = BundlePatch::Start(
      file, plan, patches->places.remoteRoot, patches->places.savePath,
      [patches, info, patchSize](bool applied) {
        --patches->running;
        auto found = std::find(downloadingList.begin(), downloadingList.end(), info);
        if (found != downloadingList.end()) downloadingList.erase(found);
        if (applied) {
          info->transferLength = patchSize;
          TransfersDone::Record(TransferWay::Patch, patchSize, info->AbInfo->length);
          const auto& onFileDownload = patches->prototype->group->onFileDownload;
          if (onFileDownload) onFileDownload(patchSize);
          RemoveFromMissing(info->AbInfo);
        } else {
          patches->whole.push_back(info->AbInfo);
          patches->prototype->group->counted.emplace(info->AbInfo.get(), patchSize);
        }
        NextGroupPatch(patches);
      });
  info->lastSize = 0;
}

void AceHotFixDownloadManager::StartGroupChains(const std::shared_ptr<GroupChain>& prototype,
                                                std::vector<AbInfoRef> files, BundlePlaces places) {
  auto group = prototype->group;
  if (files.empty()) {
    // Patches brought every file.
    if (downloadingList.empty() && group->onComplete) group->onComplete(true);
    return;
  }
  // The chains take the files in the list's order as it is now; each is described only when a
  // chain takes it, on that chain's thread, from what is fixed here.
  auto infos = std::make_shared<const std::vector<AbInfoRef>>(std::move(files));
  group->infos = infos;
  auto describe = [infos, places = std::move(places), repeats = group->retry](std::size_t index) {
    return places.File(*(*infos)[index], repeats);
  };
  auto queue = std::make_shared<FileQueue>(infos->size(), std::move(describe));
  // Every chain has its first file before any transfer starts, so the first files go in order.
  std::vector<std::pair<std::shared_ptr<TransferChain>, std::shared_ptr<GroupChain>>> chains;
  auto count = std::min<std::size_t>(infos->size(), MaxDownload);
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t first = *queue->Take();
    auto chain = std::make_shared<TransferChain>(queue, first);
    auto events = std::make_shared<GroupChain>();
    events->group = group;
    events->Started(first, chain->FirstRequest());
    chains.emplace_back(chain, events);
  }
  group->Settle();
  for (auto& [chain, events] : chains) RunChain(chain, events->info->Request, events);
}

void AceHotFixDownloadManager::Tick() {
  if (downloadingList.empty()) return;
  DownloadSpeed = 0;
  for (const auto& info : downloadingList) DownloadSpeed += info->GetDownLoadSpeed();
}

}  // namespace QuillmereMain::AceHotFix
