#include "hotfix/ace_hot_fix_download_manager.h"

#include <algorithm>
#include <stdexcept>

#include "engine/task.h"
#include "engine/web_request.h"
#include "hotfix/ace_ab_cfg.h"
#include "hotfix/ace_hot_fix_host.h"
#include "launcher/strings/const_strings.h"
#include "launcher/strings/main_const.h"

namespace QuillmereMain::AceHotFix {

std::uint64_t AceHotFixDownloadManager::DownloadSpeed = 0;
engine::Handle<AceHotFixHost> AceHotFixDownloadManager::_downloadHandler;
std::vector<std::shared_ptr<AceHotFixDownloadManager::DownloadingInfo>>
    AceHotFixDownloadManager::downloadingList;
bool AceHotFixDownloadManager::isInit = false;

namespace {

using WebRequestRef = AceHotFixDownloadManager::WebRequestRef;
using AbInfoRef = AceHotFixDownloadManager::AbInfoRef;

std::string BundleFileName(const AceHotFixResManager::AbInfo& info) {
  return info.md5 + MainConst::bundleExt();
}

// Joins a remote root and a file name with one separator between them.
std::string JoinUrl(const std::string& root, const std::string& name) {
  if (root.empty() || root.back() == '/') return root + name;
  return root + "/" + name;
}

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

// An attempt that a holder aborted on purpose is not repeated.
bool MayRepeat(const engine::WebRequest& request) {
  return request.result() != engine::WebRequestResult::Aborted;
}

void RemoveFromMissing(const AbInfoRef& info) {
  auto& missing = AceHotFixResManager::AbHotFixInfos;
  auto found = std::find(missing.begin(), missing.end(), info);
  if (found != missing.end()) missing.erase(found);
}

// Polls the request itself rather than waiting for the request pump, so that the task resumes
// in the frame in which the transfer thread finished and a chain loses no frame between files.
struct Arrival {
  WebRequestRef request;
  bool IsDone() const { return request->Poll(); }
};

engine::Task TransferTask(WebRequestRef request, std::function<void(const WebRequestRef&)> onDone) {
  request->SendWebRequest();
  Arrival arrival{request};
  co_await arrival;
  if (onDone) onDone(request);
}

}  // namespace

struct AceHotFixDownloadManager::Group {
  std::string url;
  std::string savePath;
  std::shared_ptr<std::vector<AbInfoRef>> files;
  std::function<void(std::int64_t)> onFileDownload;
  std::function<void(bool)> onComplete;
  std::int32_t retry = 0;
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

WebRequestRef AceHotFixDownloadManager::StartTransfer(
    const std::string& url, const std::string& savePath,
    std::function<void(const WebRequestRef&)> onDone, const WebRequestRef& previous,
    bool keepPartial) {
  if (!_downloadHandler) {
    throw std::logic_error("the download manager has no host: call Init before a transfer");
  }
  auto request = engine::WebRequest::Get(url);
  request->SetDestination(savePath);
  request->KeepPartialOnFailure(keepPartial);
  if (previous) request->ResumeFrom(*previous);
  _downloadHandler->StartCoroutine(TransferTask(request, std::move(onDone)));
  return request;
}

WebRequestRef AceHotFixDownloadManager::Download(const std::string& url,
                                                 const std::string& savePath,
                                                 std::function<void(bool)> onComplete) {
  return StartTransfer(
      url, savePath,
      [onComplete = std::move(onComplete)](const WebRequestRef& request) {
        if (onComplete) onComplete(request->succeeded());
      },
      nullptr, false);
}

namespace {

// Layer 2's attempts: keeps itself alive through the callback of the attempt in flight.
struct Repeats : std::enable_shared_from_this<Repeats> {
  std::string url;
  std::string savePath;
  std::function<void(bool)> onComplete;
  std::int32_t budget = 0;

  using Start = WebRequestRef (*)(const std::string&, const std::string&,
                                  std::function<void(const WebRequestRef&)>, const WebRequestRef&,
                                  bool);

  void Run(const WebRequestRef& previous, Start start) {
    auto self = shared_from_this();
    start(
        url, savePath,
        [self, start](const WebRequestRef& request) {
          if (request->succeeded()) {
            if (self->onComplete) self->onComplete(true);
          } else if (self->budget > 0 && MayRepeat(*request)) {
            --self->budget;
            self->Run(request, start);
          } else if (self->onComplete) {
            self->onComplete(false);
          }
        },
        previous, budget > 0);
  }
};

}  // namespace

void AceHotFixDownloadManager::Download(const std::string& url, const std::string& savePath,
                                        std::function<void(bool)> onComplete, std::int32_t retry) {
  auto repeats = std::make_shared<Repeats>();
  repeats->url = url;
  repeats->savePath = savePath;
  repeats->onComplete = std::move(onComplete);
  repeats->budget = retry;
  repeats->Run(nullptr, &AceHotFixDownloadManager::StartTransfer);
}

void AceHotFixDownloadManager::Attempt(const std::shared_ptr<DownloadingInfo>& info,
                                       const std::string& url, const std::string& savePath,
                                       const WebRequestRef& previous,
                                       std::function<void(const WebRequestRef&)> onDone) {
  // Only remote attempts may leave a partial file for the next one: the package copy and the
  // remote copy are different sources.
  bool keepPartial = previous != nullptr || url.find("file://") != 0;
  info->Request =
      StartTransfer(url, savePath, std::move(onDone), previous, keepPartial && info->retry > 0);
  info->lastSize = 0;
}

std::shared_ptr<AceHotFixDownloadManager::DownloadingInfo> AceHotFixDownloadManager::DownloadBundle(
    const std::string& url, const std::string& savePath, const AbInfoRef& downloadFile,
    std::function<void(const AbInfoRef&, bool)> onComplete, std::int32_t retry) {
  CheckStem(*downloadFile);
  auto info = std::make_shared<DownloadingInfo>();
  info->AbInfo = downloadFile;
  info->retry = retry <= 0 ? 1 : retry;
  std::string name = BundleFileName(*downloadFile);
  std::string local = LocalPath(savePath, name);
  std::string remote = JoinUrl(url, name);
  auto onDone = std::make_shared<std::function<void(const WebRequestRef&)>>();
  std::weak_ptr<std::function<void(const WebRequestRef&)>> weakDone = onDone;
  // The handler is owned by the attempt in flight (its task), and refers to itself weakly.
  *onDone = [info, local, remote, onComplete, weakDone](const WebRequestRef& request) {
    auto self = weakDone.lock();
    if (request->succeeded()) {
      RemoveFromMissing(info->AbInfo);
      if (onComplete) onComplete(info->AbInfo, true);
    } else if (info->retry > 0 && MayRepeat(*request) && self) {
      --info->retry;
      Attempt(info, remote, local, request, [self](const WebRequestRef& r) { (*self)(r); });
    } else if (onComplete) {
      onComplete(info->AbInfo, false);
    }
  };
  Attempt(info, PackageUrl(AceHotFixResManager::StreamingDir(), name), local, nullptr,
          [onDone](const WebRequestRef& r) { (*onDone)(r); });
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
  totalSize = 0;
  for (const auto& file : *downloadFiles) totalSize += file->length;
  DownloadSpeed = 0;
  if (downloadFiles->empty()) {
    // Every file of an empty list has been tried.
    if (onComplete) onComplete(true);
    return;
  }
  auto group = std::make_shared<Group>();
  group->url = url;
  group->savePath = savePath;
  group->files = downloadFiles;
  group->onFileDownload = std::move(onFileDownload);
  group->onComplete = std::move(onComplete);
  group->retry = retry;
  auto chains = std::min<std::size_t>(downloadFiles->size(), MaxDownload);
  for (std::size_t i = 0; i < chains; ++i) NextFile(group);
}

void AceHotFixDownloadManager::NextFile(const std::shared_ptr<Group>& group) {
  if (group->files->empty()) {
    if (downloadingList.empty() && group->onComplete) group->onComplete(true);
    return;
  }
  auto info = std::make_shared<DownloadingInfo>();
  info->retry = group->retry;
  downloadingList.push_back(info);
  info->AbInfo = group->files->front();
  group->files->erase(group->files->begin());
  std::string name = BundleFileName(*info->AbInfo);
  std::string local = LocalPath(group->savePath, name);
  std::string remote = JoinUrl(group->url, name);

  auto onDone = std::make_shared<std::function<void(const WebRequestRef&)>>();
  std::weak_ptr<std::function<void(const WebRequestRef&)>> weakDone = onDone;
  *onDone = [group, info, local, remote, weakDone](const WebRequestRef& request) {
    auto self = weakDone.lock();
    auto drop = [&info] {
      auto found = std::find(downloadingList.begin(), downloadingList.end(), info);
      if (found != downloadingList.end()) downloadingList.erase(found);
    };
    if (request->succeeded()) {
      if (group->onFileDownload) group->onFileDownload(info->AbInfo->length);
      drop();
      RemoveFromMissing(info->AbInfo);
      NextFile(group);
    } else if (info->retry > 0 && MayRepeat(*request) && self) {
      --info->retry;
      Attempt(info, remote, local, request, [self](const WebRequestRef& r) { (*self)(r); });
    } else {
      drop();
      NextFile(group);
    }
  };
  Attempt(info, PackageUrl(AceHotFixResManager::StreamingDir(), name), local, nullptr,
          [onDone](const WebRequestRef& r) { (*onDone)(r); });
}

void AceHotFixDownloadManager::Tick() {
  if (downloadingList.empty()) return;
  DownloadSpeed = 0;
  for (const auto& info : downloadingList) DownloadSpeed += info->GetDownLoadSpeed();
}

}  // namespace QuillmereMain::AceHotFix
