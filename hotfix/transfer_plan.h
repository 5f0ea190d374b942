// TransferPlan: how the bundle files an update needs reach the device, decided by one rule for
// every figure shown about an update. A file is copied from the package where the package ships
// it (no network at all), else fetched as a delta patch where the root offers one from a file the
// device holds, else fetched whole. The updater's progress and result, `quillmere run`, `diff`,
// `inspect` and the report page all count with these types, so a package copy is never shown as
// a download and a patched file is counted at its patch's size.
//
// TransfersDone is the process's record of the bundle files the download manager brought, by
// the way each one came; the main thread writes and reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hotfix/ace_hot_fix_res_manager.h"

namespace QuillmereMain::AceHotFix {

enum class TransferWay {
  Package,  // copied out of the package's streaming folder
  Patch,    // fetched as a delta patch and applied to the device's old copy
  Whole,    // fetched whole from a remote root
};

// "package", "patch", "whole".
const char* ToString(TransferWay way);

// The way a file comes: the package's copy first, then a patch, then the whole file, as the
// download manager tries them.
TransferWay WayOf(bool inPackage, bool patchOffered);

struct TransferTally {
  int files = 0;
  std::int64_t bytes = 0;       // what they cost: a patch's size for a patched file
  std::int64_t wholeBytes = 0;  // the files' own sizes
};

// Tallies split by way.
struct TransferCount {
  TransferTally package;
  TransferTally patch;
  TransferTally whole;

  void Add(TransferWay way, std::int64_t bytes, std::int64_t wholeBytes);
  TransferTally& Of(TransferWay way);
  const TransferTally& Of(TransferWay way) const;
  // Patches and whole files: what a remote root serves.
  TransferTally Network() const;
  TransferTally All() const;
  // Whole-file bytes the patches saved.
  std::int64_t SavedBytes() const { return patch.wholeBytes - patch.bytes; }
};

struct TransferPlan {
  struct File {
    std::string name;   // the bundle's name
    std::string group;  // its group ("codes" or the base group for code bundles)
    std::string md5;    // its file's stem
    TransferWay way = TransferWay::Whole;
    std::int64_t bytes = 0;  // what it costs: its patch's size where it comes as a patch
    std::int64_t wholeBytes = 0;
  };
  std::vector<File> files;  // in the order they were added
  TransferCount count;

  // Adds a file of `wholeBytes` by WayOf; `patchBytes` is the size of the patch offered, if any.
  // A negative size (a catalogue without sizes) counts as 0.
  void Add(std::string name, std::string group, std::string md5, std::int64_t wholeBytes,
           bool inPackage, std::optional<std::int64_t> patchBytes);
};

// The plan of the device for registry entries it lacks: the package's streaming folder is listed
// once, and patches are those BundlePatch would apply. Main thread.
TransferPlan PlanBundleTransfers(const std::vector<AceHotFixResManager::AbInfoRef>& files);

class TransfersDone {
 public:
  // Every bundle file the download manager landed in this process, by way; reset with the
  // process state.
  static const TransferCount& InThisProcess();
  static void Record(TransferWay way, std::int64_t bytes, std::int64_t wholeBytes);
};

}  // namespace QuillmereMain::AceHotFix
