// AceLoadAsync: loads every bundle of catalogue groups into the bundle registry without blocking
// the main thread for the file work. At most two worker loops on the pool read bundle files and
// decrypt them when the catalogue marks them encrypted, each handing the bytes to the main thread
// through its dispatcher (waiting until the main thread has taken them) and going on with the
// next entry released to it, if any; the main thread has the engine open the
// bundle from those bytes asynchronously, in a load task on the resource manager's host, and
// registers it. Bundles go two at a time: a batch starts when both bundles of the previous one
// are finished. The file work of the next batch begins as each bundle of the current one goes to
// the engine, and its results wait until their batch starts, so the main thread sees the same
// batches in the same order while the workers need not wait for frames; the reader holds at most
// two files' bytes at a time. onComplete reports once, at the end, whether every bundle was
// loaded.
//
// An entry whose file is missing, unreadable or does not decrypt counts as finished without a
// bundle, so the end report (false) still comes and later batches still run. The bundle named
// by MainConst::resources_shaders has its shader-variant collection warmed up once registered.
//
// Construct on the main thread (the dispatcher is captured there); all calls on the main thread.
// The reader's state lives as long as work for it is in flight, even if the reader is dropped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hotfix/ace_hot_fix_res_manager.h"

namespace engine {
class MainThreadDispatcher;
}

namespace QuillmereMain::AceHotFix {

class AceLoadAsync {
 public:
  using AbInfoRef = AceHotFixResManager::AbInfoRef;

  // One worker's result for the main thread: the entry and the file's (decrypted) bytes;
  // `readable` is false when the file could not be read or decrypted.
  struct LoadAceFile {
    AbInfoRef AbInfo;
    std::vector<std::uint8_t> data;
    bool readable = true;
  };

  // Throws qm::MissingMainKeyError when there is no main key.
  AceLoadAsync(std::vector<std::string> groups, std::function<void(bool)> onComplete);

  std::int64_t TotalLength() const;
  std::int64_t DownLoadLength() const;
  bool isDownFinish() const;
  void Begin();

  // The reader's fields, shared with its worker steps and load tasks.
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace QuillmereMain::AceHotFix
