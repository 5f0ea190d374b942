// BundlePatch: brings a missing bundle file as a delta patch against the player's previous copy
// of the same bundle, instead of fetching the whole file. The download manager tries it after
// the package copy and before the whole file; whatever goes wrong, it answers false and the
// manager fetches the whole file as it always did.
//
// A patch applies when the patch index beside the current catalogue (PatchIndex, in
// HotFixCurDir) offers one from the stem that the last complete catalogue (HotFixLastCfgPath)
// gives the same bundle name, to the entry's stem, and that old file lies whole (its catalogue
// size) in the current or the last hot-fix directory or in the package's streaming folder.
//
// Start fetches the patch into a transfer-temporary file beside the bundle's destination and
// applies it on a worker thread: the patch must have the index's size and SHA-256 digest; a
// patch made between plaintexts is applied to the old copy decrypted with the main key and its
// result encrypted again; the result must have the entry's size and content digest (for a
// catalogue without digests: its MD5 where the stem is one); then it is moved into place. The
// outcome reaches the main thread through the dispatcher, inside a frame. A failure writes one
// warning to the engine log and leaves no file behind. Main thread only, apart from the worker
// step.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/patch_index.h"
#include "hotfix/ace_hot_fix_res_manager.h"

namespace engine {
class DirectoryNames;
class WebRequest;
}  // namespace engine

namespace QuillmereMain::AceHotFix::internal {

class BundlePatch {
 public:
  using AbInfoRef = AceHotFixResManager::AbInfoRef;

  struct Plan {
    PatchIndex::Entry patch;
    std::filesystem::path oldFile;
  };

  // The index file's name (text of constant-string id 112), and its place beside the current
  // catalogue, where a game fetches it together with the catalogue.
  static std::string IndexFileName();
  static std::string HotFixCurIndexPath();

  // The patch that can bring the file of `info`, or nothing (also when the index does not
  // decode, which is logged once for each state of the index file).
  static std::optional<Plan> Find(const AceHotFixResManager::AbInfo& info);

  // Find for the entries of one group, with what they share looked at once: the last catalogue,
  // the patch index and, where `package` lists the package's streaming folder, which bundle
  // files ship there (instead of a file test per entry).
  class Finder {
   public:
    explicit Finder(const engine::DirectoryNames* package);
    std::optional<Plan> operator()(const AceHotFixResManager::AbInfo& info);

   private:
    const engine::DirectoryNames* package_;
    const AceAbCfg* last_;
    std::optional<const PatchIndex*> index_;
  };

  // Fetches the plan's patch from `rootUrl` and applies it into the directory `savePath`;
  // onDone(true) once the bundle file is in place, onDone(false) after the warning. Returns the
  // patch's request, whose byte count is the transfer's progress.
  static std::shared_ptr<engine::WebRequest> Start(const AbInfoRef& info, const Plan& plan,
                                                   const std::string& rootUrl,
                                                   const std::string& savePath,
                                                   std::function<void(bool)> onDone);
};

}  // namespace QuillmereMain::AceHotFix::internal
