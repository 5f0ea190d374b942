// AceDownload: a download job for the hot-fix bundles of catalogue groups. At construction it
// selects the entries of the named groups that are still missing locally
// (AceHotFixResManager::AbHotFixInfos); Begin fetches them one at a time into the current hot-fix
// directory through the download manager's single-bundle transfer, reporting each arrived file's
// size and, once, whether every byte arrived. Tick, called once per frame, is the stall watch: a
// transfer whose received-byte count stays unchanged for more than 20 seconds of engine time
// stops the job with onComplete(false). Retry re-selects what is still missing and starts again.
//
// Sizes are in bytes actually fetched: a file that the remote root offers as a delta patch
// against the player's previous copy counts its patch's size in TotalLength, DownLoadLength and
// onFileDownload, and SavedLength says how many bytes the patches save against whole files.
// When a file arrives another way than planned (its patch failed and the whole file came),
// TotalLength and SavedLength are corrected as it arrives, so TotalLength equals DownLoadLength
// once every file is there.
//
// The stall watch follows the request of the attempt in flight (a repeat attempt that is still
// receiving bytes is no stall); a stall aborts that attempt and lets it go at once, so that Begin
// or Retry can resume straight away: its late failure is ignored, and a late success (a transfer
// that had finished before the abort reached it) still counts its size. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "hotfix/ace_hot_fix_download_manager.h"
#include "hotfix/stall_watch.h"

namespace QuillmereMain::AceHotFix {

class AceDownload {
 public:
  using AbInfoRef = AceHotFixDownloadManager::AbInfoRef;

  // `retry` is the number of remote attempts per file (at least one).
  AceDownload(std::vector<std::string> groups, std::function<void(std::int64_t)> onFileDownload,
              std::function<void(bool)> onComplete, std::int32_t retry);
  ~AceDownload();
  AceDownload(const AceDownload&) = delete;
  AceDownload& operator=(const AceDownload&) = delete;

  std::int64_t TotalLength() const { return TotalLength_; }
  std::int64_t DownLoadLength() const { return DownLoadLength_; }
  // Whole-file bytes of the selection minus the bytes it costs with its patches.
  std::int64_t SavedLength() const { return SavedLength_; }
  bool isDownLoading() const { return isDownLoading_; }

  void Begin();
  void Retry();
  void Tick();
  void Dispose();

  // The files still to fetch and the file in flight (read-only views).
  const std::vector<AbInfoRef>& hotAbs() const { return _hotAbs; }
  const std::vector<AbInfoRef>& curDownload() const { return curDoawnload; }
  // The request the stall watch follows (nothing when no file is in flight).
  const AceHotFixDownloadManager::WebRequestRef& curRequest() const { return _curRequest; }

 private:
  // The state the manager's callbacks reach; it outlives the job while a transfer is in flight.
  struct Shared {
    AceDownload* job = nullptr;
    // Set for the attempt a stall let go: its result only settles the accounts.
    bool letGo = false;
    // What that attempt's file was to cost (a patch's size, or the whole file's when < 0).
    std::int64_t letGoCost = -1;
  };

  void Select();
  // The bytes a selected file is planned to cost, decided when it is first selected.
  std::int64_t Planned(const AbInfoRef& info);
  void StartFile();
  void OnFileDownload(const AbInfoRef& info, bool state);
  void OnLetGoResult(const AbInfoRef& info, bool state, std::int64_t cost);
  bool CheckFinish();

  std::int64_t TotalLength_ = 0;
  std::int64_t DownLoadLength_ = 0;
  std::int64_t SavedLength_ = 0;
  bool isDownLoading_ = false;
  bool _isDisposed = false;
  std::vector<AbInfoRef> _hotAbs;
  std::vector<std::string> _groups;
  std::function<void(std::int64_t)> _onFileDownload;
  std::function<void(bool)> _onComplete;
  std::vector<AbInfoRef> curDoawnload;
  AceHotFixDownloadManager::WebRequestRef _curRequest;
  float _timeOut = 20;
  internal::StallWatch _stall;
  AceHotFixDownloadManager::WebRequestRef _lastRequest;
  std::int32_t _retry = 3;
  // The record of the file in flight, whose Request follows its current attempt.
  std::shared_ptr<AceHotFixDownloadManager::DownloadingInfo> _curInfo;
  std::shared_ptr<Shared> _shared;
  std::unordered_map<AbInfoRef, std::int64_t> _planned;
  // The states of attempts let go by a stall, which the job's end detaches.
  std::vector<std::shared_ptr<Shared>> _letGo;
  // Files whose let-go attempt succeeded while a Retry was already fetching them again: their
  // size is counted once, so the fresh attempt's own result must not count it a second time.
  std::vector<AbInfoRef> _countedLate;
};

}  // namespace QuillmereMain::AceHotFix
