#include "hotfix/transfer_plan.h"

#include <algorithm>
#include <memory>

#include "engine/directory_names.h"
#include "engine/process_state.h"
#include "hotfix/bundle_patch.h"
#include "strings/main_const.h"

namespace QuillmereMain::AceHotFix {

using namespace internal;

namespace {

TransferCount done;
const bool kDoneReset = engine::OnProcessReset([] { done = {}; });

}  // namespace

const char* ToString(TransferWay way) {
  switch (way) {
    case TransferWay::Package:
      return "package";
    case TransferWay::Patch:
      return "patch";
    case TransferWay::Whole:
      return "whole";
  }
  return "whole";
}

TransferWay WayOf(bool inPackage, bool patchOffered) {
  if (inPackage) return TransferWay::Package;
  return patchOffered ? TransferWay::Patch : TransferWay::Whole;
}

void TransferCount::Add(TransferWay way, std::int64_t bytes, std::int64_t wholeBytes) {
  TransferTally& tally = Of(way);
  ++tally.files;
  tally.bytes += std::max<std::int64_t>(bytes, 0);
  tally.wholeBytes += std::max<std::int64_t>(wholeBytes, 0);
}

TransferTally& TransferCount::Of(TransferWay way) {
  switch (way) {
    case TransferWay::Package:
      return package;
    case TransferWay::Patch:
      return patch;
    case TransferWay::Whole:
      break;
  }
  return whole;
}

const TransferTally& TransferCount::Of(TransferWay way) const {
  return const_cast<TransferCount&>(*this).Of(way);
}

TransferTally TransferCount::Network() const {
  return {.files = patch.files + whole.files,
          .bytes = patch.bytes + whole.bytes,
          .wholeBytes = patch.wholeBytes + whole.wholeBytes};
}

TransferTally TransferCount::All() const {
  TransferTally network = Network();
  return {.files = network.files + package.files,
          .bytes = network.bytes + package.bytes,
          .wholeBytes = network.wholeBytes + package.wholeBytes};
}

void TransferPlan::Add(std::string name, std::string group, std::string md5,
                       std::int64_t wholeBytes, bool inPackage,
                       std::optional<std::int64_t> patchBytes) {
  File file{.name = std::move(name),
            .group = std::move(group),
            .md5 = std::move(md5),
            .way = WayOf(inPackage, patchBytes.has_value()),
            .wholeBytes = std::max<std::int64_t>(wholeBytes, 0)};
  file.bytes =
      file.way == TransferWay::Patch ? std::max<std::int64_t>(*patchBytes, 0) : file.wholeBytes;
  count.Add(file.way, file.bytes, file.wholeBytes);
  files.push_back(std::move(file));
}

TransferPlan PlanBundleTransfers(const std::vector<AceHotFixResManager::AbInfoRef>& files) {
  TransferPlan plan;
  // The package does not change while the game runs: one listing answers for every file. A
  // package that is a URL (not a folder here) cannot be listed; its copies are found only by
  // trying them, so the plan counts those files as fetched.
  std::unique_ptr<engine::DirectoryNames> package;
  const std::string streaming = AceHotFixResManager::StreamingDir();
  if (streaming.find("://") == std::string::npos) {
    package = std::make_unique<engine::DirectoryNames>(streaming);
    if (!package->opened()) package.reset();
  }
  BundlePatch::Finder findPatch(package.get());
  const std::string ext = MainConst::bundleExt();
  for (const auto& info : files) {
    bool inPackage = package != nullptr && package->contains(info->md5 + ext);
    std::optional<std::int64_t> patchBytes;
    if (!inPackage) {
      if (auto found = findPatch(*info)) patchBytes = found->patch.size;
    }
    plan.Add(info->name, info->group, info->md5, info->length, inPackage, patchBytes);
  }
  return plan;
}

const TransferCount& TransfersDone::InThisProcess() {
  return done;
}

void TransfersDone::Record(TransferWay way, std::int64_t bytes, std::int64_t wholeBytes) {
  done.Add(way, bytes, wholeBytes);
}

}  // namespace QuillmereMain::AceHotFix
