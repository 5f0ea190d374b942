#include "hotfix/version_floor.h"

#include <filesystem>

#include "hotfix/ace_hot_fix_res_manager.h"

namespace QuillmereMain::AceHotFix::internal {

std::string AcceptedVersionFile() {
  return (std::filesystem::path(AceHotFixResManager::HotFixDir()) /
          (AceHotFixResManager::HotCfgFile() + ".accepted"))
      .string();
}

std::optional<AcceptedVersion> LoadVersionFloor() {
  return AcceptedVersion::Load(AcceptedVersionFile());
}

FetchedEnvelope JudgeFetchedEnvelope(std::span<const std::uint8_t> bytes,
                                     const std::optional<AcceptedVersion>& floor,
                                     const std::string& root, std::int64_t now) {
  FetchedEnvelope fetched{JudgeEnvelope(bytes, now), {}};
  // Only a verified envelope is held to the floor: what an unverified one names means nothing.
  if (fetched.judged.envelope && floor) {
    fetched.rollback = floor->Refusal(*fetched.judged.envelope, root);
  }
  return fetched;
}

void RaiseVersionFloor(const CatalogueEnvelope& envelope) {
  AcceptedVersion{envelope.hotVersion, envelope.catalogue.sha256}.Save(AcceptedVersionFile());
}

}  // namespace QuillmereMain::AceHotFix::internal
