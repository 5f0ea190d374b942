// AceHotFixDownloadManager: class-wide transfers of files into local storage, in four layers:
// one URL into one file; the same with repeat attempts; one catalogue bundle, first copied from
// the application package and then fetched from the remote root; and a group of bundles run as
// at most MaxDownload parallel chains with a per-frame speed figure (Tick, DownloadSpeed).
//
// Transfers run as stepped tasks on the manager's host (Init creates it) and their callbacks run
// on the main thread in later frames; every callback may be empty. Each transfer is a chain of
// requests (hotfix/transfer_chain.h): a repeat, the remote attempt after the package copy and a
// group chain's next file start on the transfer thread as soon as the step before finished there,
// and the callbacks follow inside the frames, in the same order as the steps. A received body
// streams to a temporary file beside its destination and is renamed into place only after the
// transfer succeeded, so a failed attempt never leaves a file; a body that cannot be stored is a
// failed attempt like a network or HTTP error. A repeat after an attempt that broke mid-body asks
// the server only for the rest when it named a validator and accepts ranges. An attempt aborted by
// a holder of its request (WebRequest::Abort) is not repeated: the transfer reports its failure at
// once. A bundle file larger than 1 MiB keeps what an interrupted or aborted attempt received, with
// a record of what it is for (engine/kept_partial.h), and a transfer of the same file in a later
// start continues it with a range request guarded by the server's validator. A body fetched into a
// file named like the catalogue (HotCfgFile) lands only when it loads as a catalogue that names no
// bundle twice and, where signatures are required, verifies against the signature beside it at the
// same place (catalogue/catalogue_signature.h), which is fetched first with the same repeats and
// lands just ahead of it; otherwise the attempt fails (with its repeats) and the files in place
// stay. Such a catalogue's request is sent once the signature's fetch has ended; where signatures
// are required and the envelope may be adopted, every attempt is bounded by the size it names
// and checked against its SHA-256 as the bytes stream. Network transfers
// are bounded by the player's transferIdleTimeout: one that receives nothing for that long is a
// failed attempt with its repeats. Bundle files arrived are taken off
// AceHotFixResManager::AbHotFixInfos. Main thread only.
//
// Layers 3 and 4 first try a delta patch against the player's previous copy where the remote
// root offers one (hotfix/bundle_patch.h; never for a bundle whose file ships in the package);
// a patch that fails costs no attempt, and the file's usual chain follows. Progress counts what
// was actually fetched: layer 4's total and size reports are in patch bytes for those files.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/object.h"
#include "hotfix/ace_hot_fix_res_manager.h"
#include "hotfix/bundle_patch.h"

namespace engine {
class WebRequest;
}

namespace QuillmereMain::AceHotFix {

class AceHotFixHost;

class AceHotFixDownloadManager {
 public:
  using WebRequestRef = std::shared_ptr<engine::WebRequest>;
  using AbInfoRef = AceHotFixResManager::AbInfoRef;

  // One bundle file being fetched by layer 3 or 4.
  class DownloadingInfo {
   public:
    AbInfoRef AbInfo;
    // The request of the current attempt; replaced by each repeat attempt.
    WebRequestRef Request;
    std::uint64_t lastSize = 0;
    std::int32_t retry = 3;
    // The bytes the file cost: its patch's size once it arrived as a patch, else its length.
    std::int64_t transferLength = 0;

    // Bytes received by Request since the previous sample (the first sample of a repeat attempt
    // starts from 0 for the new request).
    std::uint64_t GetDownLoadSpeed();
  };

  // Bytes received by all group-transfer files in flight since the previous Tick.
  static std::uint64_t DownloadSpeed;

  // Creates the host once.
  static void Init();

  // Layer 1: fetches `url` into the file `savePath`; onComplete(success). The file lands only
  // when it is `expected` (a patch's size and digest); a longer body is cut off at that size.
  static WebRequestRef Download(const std::string& url, const std::string& savePath,
                                std::function<void(bool)> onComplete,
                                const engine::ContentExpectation& expected = {});
  // Layer 2: as layer 1 with up to `retry` repeat attempts (0 or less: one attempt).
  static void Download(const std::string& url, const std::string& savePath,
                       std::function<void(bool)> onComplete, std::int32_t retry);
  // Layer 3: the bundle file of `downloadFile` into the directory `savePath`, from the package
  // copy first, then from `url` (the remote root) with up to `retry` attempts (at least one).
  // Returns the first attempt's request. Throws std::invalid_argument when the entry's md5 is
  // not a plain file stem.
  static WebRequestRef Download(const std::string& url, const std::string& savePath,
                                const AbInfoRef& downloadFile,
                                std::function<void(const AbInfoRef&, bool)> onComplete,
                                std::int32_t retry);
  // Layer 3 as a record whose Request follows the attempt in flight (the group job watches it).
  static std::shared_ptr<DownloadingInfo> DownloadBundle(
      const std::string& url, const std::string& savePath, const AbInfoRef& downloadFile,
      std::function<void(const AbInfoRef&, bool)> onComplete, std::int32_t retry);
  // Layer 4: the bundle files of `downloadFiles` (the list shrinks as files are taken), at most
  // MaxDownload at once (the files a patch may bring go first). `totalSize` receives the bytes to
  // fetch (a file's length, or its patch's size where a patch is offered);
  // onFileDownload(transferLength) for each arrived file (for a file whose patch fell back to
  // the whole file, the patch size the total counted it at, so the reports add up to the total);
  // onComplete(true) once every file was tried, at once for an empty list. Throws
  // std::invalid_argument, before anything starts, when an entry's md5 is not a plain file stem.
  static void Download(const std::string& url, const std::string& savePath,
                       const std::shared_ptr<std::vector<AbInfoRef>>& downloadFiles,
                       std::int64_t& totalSize, std::function<void(std::int64_t)> onFileDownload,
                       std::function<void(bool)> onComplete, std::int32_t retry);

  // Recomputes DownloadSpeed; the game calls it once per frame.
  static void Tick();

  // The group-transfer files in flight (read-only view for callers and tests).
  static const std::vector<std::shared_ptr<DownloadingInfo>>& DownloadingList() {
    return downloadingList;
  }
  static const engine::Handle<AceHotFixHost>& Host() { return _downloadHandler; }

 private:
  // One chain of a group transfer: keeps downloadingList and the group's list up to date.
  struct GroupChain;
  // The patch attempts of a group transfer, run before its chains.
  struct GroupPatches;
  // Where a transfer's bundle files come from and go.
  struct BundlePlaces;

  static void StartGroupChains(const std::shared_ptr<GroupChain>& prototype,
                               std::vector<AbInfoRef> files, BundlePlaces places);
  static void NextGroupPatch(const std::shared_ptr<GroupPatches>& patches);

  static engine::Handle<AceHotFixHost> _downloadHandler;
  static constexpr std::int32_t MaxDownload = 3;
  static std::vector<std::shared_ptr<DownloadingInfo>> downloadingList;
  static bool isInit;
};

}  // namespace QuillmereMain::AceHotFix
