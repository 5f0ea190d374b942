// The rollback floor of this data directory, as every fetch of a catalogue from a remote root
// applies it: the updater's check and the download manager's catalogue download take one
// judgement of a fetched envelope (its signature, game, platform and expiry, then the highest
// version accepted before), and raise the floor alike once a catalogue it vouches for has landed.
// Main thread, except JudgeFetchedEnvelope, which reads nothing but its arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "catalogue/accepted_version.h"
#include "catalogue/catalogue_signature.h"

namespace QuillmereMain::AceHotFix::internal {

// Where the data directory keeps its floor: beside the hot-fix directories, named after the
// catalogue file (HotFix/res_cfg.txt.accepted).
std::string AcceptedVersionFile();
// The floor in place; nothing when none was accepted yet.
std::optional<AcceptedVersion> LoadVersionFloor();

// An envelope fetched from `root`, judged at `now`: `judged` as JudgeEnvelope says (the
// envelope when it verifies, is for this game and platform and has not expired), and
// `rollback` why `floor` refuses a verified one (a lower version, or the same version naming
// another catalogue), which holds whether or not signatures are required.
struct FetchedEnvelope {
  JudgedEnvelope judged;
  std::string rollback;

  // Whether the envelope may be adopted.
  bool Adoptable() const { return judged.envelope.has_value() && rollback.empty(); }
  // Why not; empty when it may.
  const std::string& Problem() const { return judged.problem.empty() ? rollback : judged.problem; }
};
FetchedEnvelope JudgeFetchedEnvelope(std::span<const std::uint8_t> bytes,
                                     const std::optional<AcceptedVersion>& floor,
                                     const std::string& root, std::int64_t now);

// Raises the floor to `envelope`, whose catalogue has landed; throws engine::FileWriteError.
void RaiseVersionFloor(const CatalogueEnvelope& envelope);

}  // namespace QuillmereMain::AceHotFix::internal
