#include "hotfix/ace_download.h"
#include "hotfix/remote_root.h"

#include <algorithm>

#include "catalogue/ace_ab_cfg.h"
#include "engine/player.h"
#include "engine/web_request.h"
#include "strings/const_strings.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;

namespace {

void RemoveFirst(std::vector<AceDownload::AbInfoRef>& list, const AceDownload::AbInfoRef& info) {
  auto found = std::find(list.begin(), list.end(), info);
  if (found != list.end()) list.erase(found);
}

}  // namespace

AceDownload::AceDownload(std::vector<std::string> groups,
                         std::function<void(std::int64_t)> onFileDownload,
                         std::function<void(bool)> onComplete, std::int32_t retry)
    : _groups(std::move(groups)),
      _onFileDownload(std::move(onFileDownload)),
      _onComplete(std::move(onComplete)),
      // The caller's count is honoured (the manager makes at least one remote attempt).
      _retry(retry),
      _shared(std::make_shared<Shared>()) {
  _shared->job = this;
  Select();
  for (const auto& info : _hotAbs) {
    TotalLength_ = AddSizes(TotalLength_, Planned(info));
    SavedLength_ = AddSizes(SavedLength_, info->length - Planned(info));
  }
}

std::int64_t AceDownload::Planned(const AbInfoRef& info) {
  auto found = _planned.find(info);
  if (found != _planned.end()) return found->second;
  auto plan = BundlePatch::Find(*info);
  std::int64_t bytes = plan ? plan->patch.size : info->length;
  _planned.emplace(info, bytes);
  return bytes;
}

AceDownload::~AceDownload() {
  // Late results of a transfer still in flight find no job.
  _shared->job = nullptr;
  for (const auto& shared : _letGo) shared->job = nullptr;
}

void AceDownload::Select() {
  _hotAbs.clear();
  for (const auto& group : _groups) {
    for (const auto& info : AceHotFixResManager::AbHotFixInfos) {
      if (info->group == group) _hotAbs.push_back(info);
    }
  }
}

void AceDownload::StartFile() {
  auto info = _hotAbs[0];
  curDoawnload.push_back(info);
  std::weak_ptr<Shared> shared = _shared;
  _curInfo = AceHotFixDownloadManager::DownloadBundle(
      AceHotFixResManager::OssHotRootUrl, AceHotFixResManager::HotFixCurDir(), info,
      [shared](const AbInfoRef& file, bool state) {
        auto alive = shared.lock();
        if (!alive || alive->job == nullptr) return;
        if (alive->letGo) {
          alive->job->OnLetGoResult(file, state, alive->letGoCost);
        } else {
          alive->job->OnFileDownload(file, state);
        }
      },
      _retry);
  _curRequest = _curInfo->Request;
}

void AceDownload::Begin() {
  if (_isDisposed || isDownLoading_) return;
  isDownLoading_ = true;
  if (CheckFinish()) return;
  // A root this player may not ask ends the job as a failed download does, before any request.
  if (!AcceptRemoteRoot(AceHotFixResManager::OssHotRootUrl)) {
    isDownLoading_ = false;
    if (_onComplete) _onComplete(false);
    return;
  }
  if (!curDoawnload.empty()) return;
  StartFile();
}

void AceDownload::OnFileDownload(const AbInfoRef& info, bool state) {
  if (_isDisposed) return;
  std::int64_t cost =
      _curInfo && _curInfo->AbInfo == info ? _curInfo->transferLength : info->length;
  RemoveFirst(curDoawnload, info);
  RemoveFirst(_hotAbs, info);
  if (curDoawnload.empty()) _curInfo.reset();
  auto late = std::find(_countedLate.begin(), _countedLate.end(), info);
  bool countedLate = late != _countedLate.end();
  if (countedLate) _countedLate.erase(late);
  if (state && !countedLate) {
    std::int64_t planned = Planned(info);
    TotalLength_ += cost - planned;
    SavedLength_ += planned - cost;
    DownLoadLength_ = AddSizes(DownLoadLength_, cost);
  }
  if (state) {
    if (!isDownLoading_) return;
    if (_onFileDownload) _onFileDownload(cost);
  }
  if (!isDownLoading_) return;
  if (CheckFinish()) return;
  qm::LogDebug(-1000, -1001, {AceHotFixResManager::OssHotRootUrl, _hotAbs[0]->md5});
  StartFile();
}

bool AceDownload::CheckFinish() {
  if (!_hotAbs.empty()) return false;
  isDownLoading_ = false;
  if (_onComplete) _onComplete(TotalLength_ == DownLoadLength_);
  return true;
}

void AceDownload::Retry() {
  if (_isDisposed) return;
  Select();
  Begin();
}

void AceDownload::Tick() {
  // Follow the attempt in flight: a repeat attempt replaces the file's request.
  if (_curInfo && _curRequest && _curInfo->Request != _curRequest) _curRequest = _curInfo->Request;
  if (!_curRequest || TotalLength_ == 0 || !isDownLoading_) return;
  double now = engine::Time::time();
  if (!_lastRequest || _lastRequest != _curRequest) {
    _stall.Restart(now);
    _lastRequest = _curRequest;
    return;
  }
  if (_stall.Stalled(_lastRequest->downloadedBytes(), now, _timeOut)) {
    isDownLoading_ = false;
    _curRequest->Abort();
    _curRequest.reset();
    // The aborted attempt is let go at once: its failure, reported in a later frame, must not
    // count against a Begin or Retry that follows this report, and the file stays to be fetched.
    // A transfer that had finished before the abort reached it still reports its success, which
    // then counts (OnLetGoResult), so a file whole on disk never keeps the job from ending true.
    _shared->letGo = true;
    if (_curInfo) _shared->letGoCost = _curInfo->transferLength;
    _letGo.push_back(_shared);
    _shared = std::make_shared<Shared>();
    _shared->job = this;
    curDoawnload.clear();
    _curInfo.reset();
    if (_onComplete) _onComplete(false);
  }
}

void AceDownload::OnLetGoResult(const AbInfoRef& info, bool state, std::int64_t cost) {
  if (_isDisposed || !state) return;  // a failed attempt leaves the file to fetch again
  if (cost < 0) cost = info->length;
  std::int64_t planned = Planned(info);
  TotalLength_ += cost - planned;
  SavedLength_ += planned - cost;
  DownLoadLength_ = AddSizes(DownLoadLength_, cost);
  if (std::find(curDoawnload.begin(), curDoawnload.end(), info) != curDoawnload.end()) {
    // A Retry is fetching it again; that attempt ends the file's turn, whatever its result.
    _countedLate.push_back(info);
    return;
  }
  RemoveFirst(_hotAbs, info);
}

void AceDownload::Dispose() {
  if (_curRequest) {
    _curRequest->Abort();
    _curRequest.reset();
  }
  _isDisposed = true;
}

}  // namespace QuillmereMain::AceHotFix
